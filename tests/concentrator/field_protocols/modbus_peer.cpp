// A Modbus slave served by libmodbus, an implementation we did not write,
// for the end-to-end tests of the Modbus master.
//
//   modbus_peer rtu DEVICE UNIT     RTU on a serial device (a pseudo-terminal)
//   modbus_peer tcp PORT UNIT       Modbus TCP on 127.0.0.1:PORT (0: any free
//                                   port; the port taken is reported)
//
// Every register and bit table covers the whole address range, all zero.
// Commands on standard input, one a line:
//   h ADDR VALUE   holding register        i ADDR VALUE   input register
//   c ADDR 0|1     coil                    d ADDR 0|1     discrete input
//   mute 0|1       1: requests are read and left unanswered (a dead device)
//   refuse 0|1     1: reads are answered with exception 2 (outside the map)
//   drop           (tcp) the connection is cut; the master has to make it anew
// Each command is acknowledged with "ok". Reported on standard output:
//   port N                       (tcp, once listening)
//   ready                        (once serving)
//   connected                    (tcp) every connection taken
//   request UNIT FN ADDR COUNT   every request seen, answered or not
//   write FN ADDR VALUE          every single write (function 5 or 6)
//   write16 ADDR V1 V2           every multiple-register write of two registers

#include <arpa/inet.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

modbus_mapping_t* map = nullptr;
bool mute = false;
bool refuse = false;
bool drop = false;

void Handle_Command(const std::string& line) {
  std::istringstream in(line);
  std::string what;
  long a = 0;
  long v = 0;
  in >> what >> a;
  in >> v;
  if (what == "h" && a >= 0 && a < 65536) map->tab_registers[a] = static_cast<uint16_t>(v);
  if (what == "i" && a >= 0 && a < 65536) map->tab_input_registers[a] = static_cast<uint16_t>(v);
  if (what == "c" && a >= 0 && a < 65536) map->tab_bits[a] = v != 0;
  if (what == "d" && a >= 0 && a < 65536) map->tab_input_bits[a] = v != 0;
  if (what == "mute") mute = a != 0;
  if (what == "refuse") refuse = a != 0;
  if (what == "drop") drop = true;
  std::printf("ok\n");
  std::fflush(stdout);
}

// Reads what came on standard input; false at its end.
bool Read_Commands(std::string& pending) {
  char buf[512];
  const ssize_t n = read(0, buf, sizeof buf);
  if (n <= 0) return false;
  pending.append(buf, static_cast<size_t>(n));
  for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
    Handle_Command(pending.substr(0, end));
    pending.erase(0, end + 1);
  }
  return true;
}

// Reports and answers one request; `offset` is where the PDU starts.
void Serve(modbus_t* ctx, const uint8_t* q, int length, int offset) {
  if (length < offset + 5) return;
  const uint8_t unit = q[offset - 1];
  const uint8_t fn = q[offset];
  const int addr = q[offset + 1] << 8 | q[offset + 2];
  const int count = q[offset + 3] << 8 | q[offset + 4];
  std::printf("request %d %d %d %d\n", unit, fn, addr, count);
  if (fn == 5 || fn == 6) std::printf("write %d %d %d\n", fn, addr, count);
  if (fn == 16 && count == 2 && length >= offset + 10)
    std::printf("write16 %d %d %d\n", addr, q[offset + 6] << 8 | q[offset + 7], q[offset + 8] << 8 | q[offset + 9]);
  std::fflush(stdout);
  if (mute) return;
  if (refuse && fn >= 1 && fn <= 4) {
    modbus_reply_exception(ctx, q, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
    return;
  }
  modbus_reply(ctx, q, length, map);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: modbus_peer rtu DEVICE UNIT | tcp PORT UNIT\n");
    return 2;
  }
  const std::string mode = argv[1];
  const int unit = std::atoi(argv[3]);
  map = modbus_mapping_new(65535, 65535, 65535, 65535);
  if (!map) return 1;
  std::string pending;
  uint8_t q[MODBUS_TCP_MAX_ADU_LENGTH];

  if (mode == "rtu") {
    modbus_t* ctx = modbus_new_rtu(argv[2], 9600, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, unit) != 0 || modbus_connect(ctx) != 0) {
      std::fprintf(stderr, "modbus_peer: %s\n", modbus_strerror(errno));
      return 1;
    }
    const int fd = modbus_get_socket(ctx);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(0, &set);
      FD_SET(fd, &set);
      if (select(fd + 1, &set, nullptr, nullptr, nullptr) < 0) continue;
      if (FD_ISSET(0, &set) && !Read_Commands(pending)) break;
      if (!FD_ISSET(fd, &set)) continue;
      const int n = modbus_receive(ctx, q);
      if (n > 0) {
        Serve(ctx, q, n, modbus_get_header_length(ctx));
      } else if (n < 0) {
        // A broken frame: what is left of it goes.
        modbus_flush(ctx);
      }
    }
    modbus_close(ctx);
    modbus_free(ctx);
  } else {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", std::atoi(argv[2]));
    if (!ctx) return 1;
    const int listener = modbus_tcp_listen(ctx, 1);
    if (listener < 0) {
      std::fprintf(stderr, "modbus_peer: %s\n", modbus_strerror(errno));
      return 1;
    }
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size);
    std::printf("port %d\nready\n", ntohs(bound.sin_port));
    std::fflush(stdout);
    int client = -1;
    for (;;) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(0, &set);
      FD_SET(listener, &set);
      if (client >= 0) FD_SET(client, &set);
      if (select(std::max(listener, client) + 1, &set, nullptr, nullptr, nullptr) < 0) continue;
      if (FD_ISSET(0, &set) && !Read_Commands(pending)) break;
      if (drop) {
        drop = false;
        if (client >= 0) close(client);
        client = -1;
        continue;
      }
      if (FD_ISSET(listener, &set)) {
        // A new connection replaces the old one: the master reconnects.
        if (client >= 0) close(client);
        client = accept(listener, nullptr, nullptr);
        modbus_set_socket(ctx, client);
        if (client >= 0) {
          std::printf("connected\n");
          std::fflush(stdout);
        }
        continue;
      }
      if (client < 0 || !FD_ISSET(client, &set)) continue;
      const int n = modbus_receive(ctx, q);
      if (n > 0) {
        // libmodbus answers any unit on TCP; the unit is reported.
        Serve(ctx, q, n, modbus_get_header_length(ctx));
      } else if (n < 0) {
        close(client);
        client = -1;
      }
    }
    if (client >= 0) close(client);
    close(listener);
    modbus_free(ctx);
  }
  modbus_mapping_free(map);
  return 0;
}
