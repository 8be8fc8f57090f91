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
#include <functional>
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
  // effect is dropped.
  void Receive(Tcp_Server& tcp, Tcp_Connection_Id id, std::span<const uint8_t> bytes,
               const std::function<void(std::vector<uint8_t>)>& hand_over, const std::function<void()>& overflow);

  // The consumer has read `size` bytes of `id`.
  void Read(Tcp_Connection_Id id, size_t size);

 private:
  struct Count {
    size_t Bytes = 0;
    bool Overflowed = false;
  };
  const size_t max_;
  std::mutex mutex_;
  std::map<Tcp_Connection_Id, Count> counts_;
};

}  // namespace platform
