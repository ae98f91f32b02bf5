// The pieces of the PC and of DOS that a run talks to, as small interfaces.
// The real ones (posix_host.h) talk to the Linux process; tests give fakes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/calendar.h"

namespace talvoren {

// Standard output as the PC screen: either a live terminal or a pipe/file.
class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual bool isTty() const = 0;
  // Rows and columns of the terminal window; 0 when not known (not a TTY).
  virtual int height() const = 0;
  virtual int width() const = 0;
  // TERM set and not "dumb", NO_COLOR unset (see wantsColour()).
  virtual bool colourWanted() const = 0;
  // Raw bytes for standard output (ANSI sequences and UTF-8 text).
  virtual void write(std::string_view bytes) = 0;
  virtual void flush() = 0;
  // Much output follows (a whole listing or page): where standard output is
  // a pipe, the host may let it hold more, so that the writer and the reader
  // wait for each other less often.
  virtual void expectMuchOutput() {}
};

// The keyboard buffer: standard input.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Takes one waiting key out of the buffer; nullopt when none is waiting.
  virtual std::optional<int> takeKey() = 0;
  // True once the input has ended (a pipe or file read to its end): no key
  // will ever come, so nothing should wait for one.
  virtual bool ended() const { return false; }
  // Around a wait for a key: while held, Ctrl-C (and SIGTERM, SIGHUP) is kept
  // for the wait to take instead of ending the process at once, so that the
  // run can end in order with its reason said.
  virtual void holdInterruptions(bool hold) { (void)hold; }
  // The signal number of an interruption held and not yet taken, which it
  // takes; 0 when none came.
  virtual int takeInterruption() { return 0; }
  // Looks at the input without taking a key from it: true when it has
  // ended. A key found on the way stays waiting for takeKey.
  virtual bool endOfInput() { return ended(); }
};

// The time of day and a short sleep between polls.
class Clock {
 public:
  virtual ~Clock() = default;
  // Local time since midnight in hundredths of a second (0 .. 8639999).
  virtual std::int32_t hundredthsSinceMidnight() = 0;
  virtual void sleepMilliseconds(int milliseconds) = 0;
  // Today's date in local time.
  virtual CivilDate localDate() = 0;
};

// The PC speaker.
class Tone {
 public:
  virtual ~Tone() = default;
  // One tone of the given frequency lasting `ticks` of the 18.2 Hz clock.
  virtual void sound(int hertz, int ticks) = 0;
};

// The process environment and its working directory.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> get(std::string_view name) const = 0;
  // Absolute host path of the working directory.
  virtual std::string workingDirectory() const = 0;
};

// Everything of the host that one run uses.
struct Host {
  Terminal& terminal;
  Keyboard& keyboard;
  Clock& clock;
  Tone& tone;
  Environment& environment;
};

// The colour decision for a terminal: a TTY whose TERM is set and not "dumb",
// with NO_COLOR not set.
bool wantsColour(bool isTty, std::optional<std::string_view> term, bool noColorSet);
// NO_COLOR asks for no colours when it holds anything (an empty value asks
// nothing); `value` is its value, nullptr when unset.
bool noColourAsked(const char* value);

}  // namespace talvoren
