#pragma once
// A control centre's IEC 101 master on the far end of a line, written from
// the link rules alone: it writes a request and reads one answer frame
// (E5, a fixed frame or a variable frame), skipping whatever else the line
// carries before it (the slave's "Start " greeting).
//
// Asked to, it also polls as a control centre does (unbalanced, link
// address of one octet, cause of one, common address of two, object
// addresses of three) and dates what it gets as IEC 60870-5-5 (6.6) tells
// it: a CP24 tag takes the hour and date of the last spontaneous clock
// message (type 103, cause 3) the station sent. It sends its requests as
// SEND/CONFIRM user data and, as IEC 60870-5-2 tells a primary station,
// fetches class 1 data for as long as the secondary's answers carry ACD.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "support/pty_pair.h"
#include "support/time_scale.h"

namespace testing_support {

// One information object the polling master received, in order: a point
// with its tag completed from the last clock message, or that message.
struct Dated_Object {
  uint8_t Type = 0;
  uint8_t Cause = 0;
  uint32_t Ioa = 0;
  uint8_t Element = 0;  // the SIQ or DIQ octet
  // The time as the control centre dates it (CP24: hour and date of the
  // last clock message; -1 before there was one), and the tag's IV bit.
  int Day = -1;
  int Hour = -1;
  int Minute = 0;
  int Msec = 0;
  bool Invalid = false;
};

class Scripted_Iec101_Master {
 public:
  explicit Scripted_Iec101_Master(int fd, uint8_t link = 1) : fd_(fd), link_(link) {}

  // The answer to `request`, empty when none came within `limit`.
  std::vector<uint8_t> Exchange(const std::vector<uint8_t>& request,
                                std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    Drain();
    Write_All(fd_, request.data(), request.size());
    return Read_Frame(limit);
  }

  // Whatever is waiting on the line is thrown away.
  void Drain() {
    uint8_t b[256];
    while (::read(fd_, b, sizeof b) > 0) {
    }
  }

  std::vector<uint8_t> Read_Frame(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<uint8_t> f;
    size_t want = 0;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t b = 0;
      if (::read(fd_, &b, 1) != 1) continue;
      if (f.empty()) {
        if (b == 0xE5) return {b};
        if (b != 0x10 && b != 0x68) continue;  // not a frame start
      }
      f.push_back(b);
      if (f.size() == 1) want = 0;
      if (f[0] == 0x10 && b == 0x16 && f.size() >= 5) return f;
      if (f[0] == 0x68 && f.size() == 2) want = static_cast<size_t>(b) + 6;
      if (want != 0 && f.size() == want) return f;
    }
    return {};
  }

  // A fixed request of the primary station with this function; FCV and
  // FCB as given.
  std::vector<uint8_t> Fixed_Request(uint8_t function, bool fcv = false, bool fcb = false) const {
    const uint8_t control = static_cast<uint8_t>(0x40 | function | (fcv ? 0x10 : 0) | (fcb ? 0x20 : 0));
    return {0x10, control, link_, static_cast<uint8_t>(control + link_), 0x16};
  }
  // Resets the remote link, again until the slave answers.
  bool Reset_Link(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      const std::vector<uint8_t> a = Exchange(Fixed_Request(0), std::chrono::milliseconds(300));
      if (a == std::vector<uint8_t>{0xE5} || (a.size() == 5 && (a[1] & 0x0F) == 0)) {
        fcb_ = false;  // the first request after the reset sets FCB
        answered_ = true;
        return true;
      }
    }
    return false;
  }
  // One request of class 1 data; what it brings is dated and kept.
  // An answer that did not come is asked for again with the same frame
  // count bit, so that the slave repeats it rather than building the next.
  void Poll_Class_1() {
    if (answered_) fcb_ = !fcb_;
    const std::vector<uint8_t> f = Exchange(Fixed_Request(10, true, fcb_), Scaled(std::chrono::milliseconds(1000)));
    answered_ = !f.empty();
    Note_Acd(f);
    if (f.size() > 8 && f[0] == 0x68) {
      asdus_.emplace_back(f.begin() + 6, f.end() - 2);
      Take_Asdu(asdus_.back());
    }
  }
  const std::vector<Dated_Object>& Dated() const { return dated_; }

  // A request of the control centre: `asdu` in SEND/CONFIRM user data
  // (function 3), a new transmission (the frame count bit toggled once the
  // last one was answered); the link's answer, empty when none came.
  std::vector<uint8_t> Send_User_Data(const std::vector<uint8_t>& asdu) {
    if (answered_) fcb_ = !fcb_;
    const uint8_t control = static_cast<uint8_t>(0x40 | 0x10 | (fcb_ ? 0x20 : 0) | 3);
    const auto length = static_cast<uint8_t>(2 + asdu.size());
    std::vector<uint8_t> f{0x68, length, length, 0x68, control, link_};
    f.insert(f.end(), asdu.begin(), asdu.end());
    uint8_t sum = 0;
    for (size_t i = 4; i < f.size(); ++i) sum = static_cast<uint8_t>(sum + f[i]);
    f.push_back(sum);
    f.push_back(0x16);
    const std::vector<uint8_t> a = Exchange(f, Scaled(std::chrono::milliseconds(1000)));
    answered_ = !a.empty();
    Note_Acd(a);
    return a;
  }
  // One request of class 2 data, as a master polls when nothing is
  // announced; the answer (its ACD noted).
  std::vector<uint8_t> Poll_Class_2() {
    if (answered_) fcb_ = !fcb_;
    const std::vector<uint8_t> f = Exchange(Fixed_Request(11, true, fcb_), Scaled(std::chrono::milliseconds(1000)));
    answered_ = !f.empty();
    Note_Acd(f);
    return f;
  }
  // The station's answer said it has class 1 data (ACD).
  bool Acd() const { return acd_; }
  // Class 1 polls while the answers carry ACD, at most `polls`.
  void Fetch_Class_1(int polls = 64) {
    for (int i = 0; i < polls && acd_; ++i) Poll_Class_1();
  }
  // Polls as a control centre does, class 1 while the station announces
  // data (ACD), class 2 otherwise, until `done` holds or `limit` (scaled)
  // passed; whether it holds.
  template <typename Done>
  bool Poll_Until(Done done, std::chrono::milliseconds limit) {
    const auto by = std::chrono::steady_clock::now() + Scaled(limit);
    while (!done() && std::chrono::steady_clock::now() < by) {
      if (acd_)
        Poll_Class_1();
      else
        Poll_Class_2();
    }
    return done();
  }
  // Every ASDU the polls brought, in order.
  const std::vector<std::vector<uint8_t>>& Asdus() const { return asdus_; }

 private:
  void Take_Asdu(const std::vector<uint8_t>& a) {
    if (a.size() < 5) return;
    const uint8_t type = a[0];
    const size_t count = a[1] & 0x7F;
    size_t element = 0;
    size_t tag = 0;
    switch (type) {
      case 1: case 3: element = 1; break;
      case 2: case 4: element = 1; tag = 3; break;
      case 30: case 31: element = 1; tag = 7; break;
      case 103: tag = 7; break;
      default: return;  // nothing this master dates
    }
    size_t at = 5;
    for (size_t i = 0; i < count && at + 3 + element + tag <= a.size(); ++i) {
      Dated_Object o;
      o.Type = type;
      o.Cause = static_cast<uint8_t>(a[2] & 0x3F);
      o.Ioa = uint32_t{a[at]} | uint32_t{a[at + 1]} << 8 | uint32_t{a[at + 2]} << 16;
      at += 3;
      if (element) o.Element = a[at];
      at += element;
      if (tag) {
        o.Msec = a[at] | a[at + 1] << 8;
        o.Minute = a[at + 2] & 0x3F;
        o.Invalid = (a[at + 2] & 0x80) != 0;
        if (tag == 7) {
          o.Hour = a[at + 3] & 0x1F;
          o.Day = a[at + 4] & 0x1F;
        } else {
          o.Hour = clock_hour_;
          o.Day = clock_day_;
        }
      }
      at += tag;
      if (type == 103 && o.Cause == 3) {
        clock_hour_ = o.Hour;
        clock_day_ = o.Day;
      }
      dated_.push_back(o);
    }
  }

  // ACD of an answer that came: the control field of a fixed or variable
  // frame (an E5 carries none).
  void Note_Acd(const std::vector<uint8_t>& a) {
    if (a.size() >= 5 && a[0] == 0x10) acd_ = (a[1] & 0x20) != 0;
    if (a.size() >= 8 && a[0] == 0x68) acd_ = (a[4] & 0x20) != 0;
    if (a.size() == 1) acd_ = false;
  }

  int fd_;
  uint8_t link_;
  bool fcb_ = false;
  bool answered_ = true;
  bool acd_ = false;
  std::vector<std::vector<uint8_t>> asdus_;
  int clock_hour_ = -1;
  int clock_day_ = -1;
  std::vector<Dated_Object> dated_;
};

}  // namespace testing_support
