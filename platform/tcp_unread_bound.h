#pragma once
// The bytes a consumer of a Tcp_Server has received on its connections and
// not yet read. The I/O thread reads as fast as a peer sends and hands
// what it read to another thread (the GUI thread, through its invoker): a
// peer that sends more than that thread reads, or sends while the thread
// is busy elsewhere, would fill the memory with copies. So the I/O thread
// counts each connection's arrivals here before it copies anything, and
// closes the connection the first time its unread bytes pass the bound,
// however far behind the reading thread is; the reading thread counts
// down what it has read.
//
// Its own lock is a leaf: nothing else is taken while it is held, and
// none of the callbacks runs under it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "platform/tcp_server.h"

namespace platform {

class Tcp_Unread_Bound {
 public:
  explicit Tcp_Unread_Bound(size_t max) : max_(max) {}
  Tcp_Unread_Bound(const Tcp_Unread_Bound&) = delete;
  Tcp_Unread_Bound& operator=(const Tcp_Unread_Bound&) = delete;

  size_t Max() const { return max_; }

  // Counts connection `id` from now on, from no unread bytes; one counted
  // already keeps its count.
  void Track(Tcp_Connection_Id id);
  // Counts `id` no more: its connection has ended, or is no longer the
  // consumer's.
  void Forget(Tcp_Connection_Id id);

  // The I/O thread's step for `bytes` of connection `id`: while the
  // connection's unread bytes stay within the bound (and for an id that is
  // not counted), a copy goes to `hand_over`. The first time they pass it
  // the connection is closed on `tcp` and `overflow` is called, to say so
  // on the consumer's thread; what still arrives before the close takes
  // effect is dropped. The callables are taken as they are, not wrapped:
  // this runs for every chunk a peer sends, and nothing but the copy is
  // allocated for it.
  template <typename Hand_Over, typename Overflow>
  void Receive(Tcp_Server& tcp, Tcp_Connection_Id id, std::span<const uint8_t> bytes, Hand_Over&& hand_over,
               Overflow&& overflow) {
    switch (Count_Arrival(id, bytes.size())) {
      case Arrival::Hand_Over:
        hand_over(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        return;
      case Arrival::Overflow:
        tcp.Close(id);
        overflow();
        return;
      case Arrival::Drop:
        return;
    }
  }

  // The consumer has read `size` bytes of `id`.
  void Read(Tcp_Connection_Id id, size_t size);

  // The bytes of `id` counted and not yet read (0 for an id not counted).
  size_t Unread(Tcp_Connection_Id id) const;

 private:
  struct Count {
    size_t Bytes = 0;
    bool Overflowed = false;
  };
  enum class Arrival : uint8_t { Hand_Over, Overflow, Drop };
  // Counts `size` arriving bytes of `id` under the lock and says what
  // becomes of them.
  Arrival Count_Arrival(Tcp_Connection_Id id, size_t size);

  const size_t max_;
  mutable std::mutex mutex_;
  std::map<Tcp_Connection_Id, Count> counts_;
};

}  // namespace platform
