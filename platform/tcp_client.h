#pragma once
// A blocking IPv4 TCP client for the channel threads: it connects to a
// dotted address and a port within a time-out, writes whole frames, waits
// for data up to n ms, reads what arrived and closes. One thread uses it;
// Cancel() may come from any other thread (the thread's stop request) and
// ends a connect or a wait at once, so a stopping thread never hangs on a
// silent peer.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace platform {

struct Tcp_Error {
  int Code = 0;         // errno, or one of the codes below
  std::string Message;  // what an engineer reads in the log
};

// The failure of a socket call: errno with the system's words for it.
Tcp_Error System_Error(int code);

// Codes of failures that are not the system's.
inline constexpr int Tcp_Bad_Address = -1;  // not a dotted IPv4 address, or port 0
inline constexpr int Tcp_Cancelled = -2;
inline constexpr int Tcp_Timed_Out = -3;
inline constexpr int Tcp_Not_Connected = -4;

// An error code as the log lines give it: the number they always showed,
// then what it means ("111 Connection refused"); the codes above that are
// not the system's read as their own words.
std::string Error_Number_Text(int code);

enum class Tcp_Wait : uint8_t {
  Data,       // bytes (or the peer's close) wait to be read
  Timeout,
  Cancelled,
  Not_Connected,
};

struct Tcp_Read {
  size_t Count = 0;
  bool Closed = false;  // the peer closed the connection, or it broke (Error says which)
  Tcp_Error Error;
};

class Tcp_Client {
 public:
  Tcp_Client();
  ~Tcp_Client();
  Tcp_Client(const Tcp_Client&) = delete;
  Tcp_Client& operator=(const Tcp_Client&) = delete;

  // Closes an earlier connection, then connects. Only the canonical dotted
  // form is taken as an address; no name is ever looked up.
  bool Connect(std::string_view address, uint16_t port, std::chrono::milliseconds timeout, Tcp_Error& error);
  bool Connected() const { return fd_ >= 0; }
  // Writes every byte, waiting at most `timeout` for room to write; the
  // count written (all of them unless `error` says why not).
  size_t Write_All(std::span<const uint8_t> data, std::chrono::milliseconds timeout, Tcp_Error& error);
  Tcp_Wait Wait_For_Data(std::chrono::milliseconds timeout);
  // Reads what has arrived, at most into.size() bytes, without waiting.
  Tcp_Read Read(std::span<uint8_t> into);
  // Reads what arrives within `timeout`, waiting in the read itself: one
  // call where Wait_For_Data and Read take two, for a thread that wakes
  // once per frame. Count 0 and not Closed: nothing came in time, or
  // Cancel() ended the wait (Error.Code is then Tcp_Cancelled).
  Tcp_Read Read_Within(std::span<uint8_t> into, std::chrono::milliseconds timeout);
  // Drops what has arrived and was not read yet.
  void Discard_Received();
  // The peer has closed the connection (or it broke); what it sent before
  // stays to be read.
  bool Peer_Closed(Tcp_Error& error);
  void Close();

  // Any thread: ends the running and every later connect and wait at once.
  // The socket stops receiving (so that a read waiting in it ends); what
  // the thread still writes goes out.
  void Cancel();
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  // Written by the using thread under fd_mutex_; Cancel() reads it under
  // the lock to shut the socket, the using thread without.
  int fd_ = -1;
  std::mutex fd_mutex_;
  int cancel_fd_ = -1;  // an eventfd the waits poll beside the socket
  std::chrono::milliseconds receive_timeout_{0};  // set on fd_ for Read_Within; 0: none
  std::atomic<bool> cancelled_{false};
};

}  // namespace platform
