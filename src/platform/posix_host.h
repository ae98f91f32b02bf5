// The host of a real run: the Linux process's standard output as the screen,
// standard input as the keyboard, the local time of day, the terminal bell.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace talvoren {

class PosixTerminal : public Terminal {
 public:
  explicit PosixTerminal(int fd = 1);
  bool isTty() const override { return tty_; }
  int height() const override;
  int width() const override;
  bool colourWanted() const override;
  // Writes every byte, however many writes that takes; a screen that has
  // gone away (a closed pipe) is not written to any more.
  void write(std::string_view bytes) override;
  void flush() override {}
  // A pipe is widened to what this user may give it, up to 1 MiB.
  void expectMuchOutput() override;

 private:
  int fd_;
  bool tty_;
  bool gone_ = false;
};

// On a terminal, a pending byte is a key (TerminalSession switches off the
// line editing and the echo); on a pipe or file, a byte that can be read
// without waiting is a key, and the end of the input is none.
class PosixKeyboard : public Keyboard {
 public:
  explicit PosixKeyboard(int fd = 0);
  std::optional<int> takeKey() override;
  bool ended() const override { return ended_; }
  void holdInterruptions(bool hold) override;
  int takeInterruption() override;
  bool endOfInput() override;

 private:
  // Reads one byte if one can be read without waiting.
  std::optional<int> readKey();

  int fd_;
  bool ended_ = false;
  std::optional<int> held_;  // read by endOfInput, not yet taken
};

class PosixClock : public Clock {
 public:
  PosixClock();
  std::int32_t hundredthsSinceMidnight() override;
  void sleepMilliseconds(int milliseconds) override;
  CivilDate localDate() override;
};

// The terminal bell, with the tone's length as a pause, where there is a
// terminal; without one nothing can sound, and nobody waits for it.
class PosixTone : public Tone {
 public:
  PosixTone(Terminal& terminal, Clock& clock) : terminal_(terminal), clock_(clock) {}
  void sound(int hertz, int ticks) override;

 private:
  Terminal& terminal_;
  Clock& clock_;
};

class PosixEnvironment : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
  // Empty when the working directory cannot be named.
  std::string workingDirectory() const override;
};

// The pieces of the real host, together.
class PosixHost {
 public:
  PosixHost();
  PosixHost(const PosixHost&) = delete;
  PosixHost& operator=(const PosixHost&) = delete;
  Host& host() { return host_; }

 private:
  PosixTerminal terminal_;
  PosixKeyboard keyboard_;
  PosixClock clock_;
  PosixTone tone_;
  PosixEnvironment environment_;
  Host host_;
};

// Holds the terminal for the length of a run: standard input without line
// editing and echo, the handlers that give everything back on Ctrl-C (and on
// SIGTERM and SIGHUP), SIGPIPE ignored. Every change is undone, in reverse,
// when the session ends; the colours are reset and the cursor shown.
class TerminalSession {
 public:
  TerminalSession(int inputFd = 0, int outputFd = 1);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

 private:
  std::vector<std::function<void()>> undo_;
};

}  // namespace talvoren
