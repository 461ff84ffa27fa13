#include "platform/host/key_script.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>

#include "platform/host/setting_error.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/scan_codes.h"

namespace platform {
namespace {

constexpr const char* Variable = "WQ_KEYS";
// A day: more than any script waits, and small enough that the pause's end
// on the emulated clock (nanoseconds) cannot overflow.
constexpr std::int64_t MaxSleepMs = 24LL * 3600 * 1000;

struct NamedKey {
  const char* name;
  std::uint8_t scan;
  std::uint8_t character;
};

constexpr NamedKey NamedKeys[] = {
    {"Home", scan::Home, 0},   {"Up", scan::Up, 0},     {"PgUp", scan::PgUp, 0}, {"Left", scan::Left, 0},
    {"Right", scan::Right, 0}, {"End", scan::End, 0},   {"Down", scan::Down, 0}, {"PgDn", scan::PgDn, 0},
    {"Enter", scan::Enter, 13}, {"Esc", scan::Esc, 27}, {"Tab", scan::Tab, 9},  {"Bksp", scan::Backspace, 8},
};

// The key that types a character of the script: a printable one on the US
// layout, a Ctrl-letter on its letter, and the four keys of their own.
std::uint8_t ScriptKeyScan(std::uint8_t ch) {
  switch (ch) {
    case 8: return scan::Backspace;
    case 9: return scan::Tab;
    case 13: return scan::Enter;
    case 27: return scan::Esc;
    default: break;
  }
  if (ch >= 1 && ch <= 26) return scan::OfCharacter(static_cast<char>('a' + ch - 1));
  return scan::OfCharacter(static_cast<char>(ch));
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// 1..10 from "F1".."F10", else 0.
int FunctionKeyNumber(std::string_view name) {
  if (name.size() < 2 || std::toupper(static_cast<unsigned char>(name[0])) != 'F') return 0;
  int n = 0;
  auto [end, error] = std::from_chars(name.data() + 1, name.data() + name.size(), n);
  if (error != std::errc() || end != name.data() + name.size() || n < 1 || n > 10) return 0;
  return n;
}

[[noreturn]] void Fail(const std::string& what) {
  throw SettingError{std::string(Variable) + ": " + what};
}

ScriptStep KeyStep(std::uint8_t scan, std::uint8_t character) {
  ScriptStep step;
  step.scan = scan;
  step.character = character;
  return step;
}

ScriptStep NamedStep(std::string_view name) {
  const std::string shown = "<" + std::string(name) + ">";
  if (StartsWithIgnoringCase(name, "sleep:")) {
    std::string_view digits = name.substr(6);
    std::int64_t ms = -1;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || ms < 0) {
      Fail("bad sleep time in '" + shown + "'");
    }
    if (ms > MaxSleepMs) {
      Fail("sleep time over a day in '" + shown + "' (at most " + std::to_string(MaxSleepMs) + " ms)");
    }
    ScriptStep step;
    step.sleep_ms = ms;
    return step;
  }
  for (const NamedKey& key : NamedKeys) {
    if (EqualsIgnoringCase(name, key.name)) return KeyStep(key.scan, key.character);
  }
  struct Modifier {
    const char* prefix;
    int function_base;  // scan of F1 with this modifier
  };
  static constexpr Modifier modifiers[] = {
      {"", scan::F1}, {"Shift-", scan::ShiftF1}, {"Ctrl-", scan::CtrlF1}, {"Alt-", scan::AltF1}};
  for (const Modifier& m : modifiers) {
    if (!StartsWithIgnoringCase(name, m.prefix)) continue;
    std::string_view rest = name.substr(std::string_view(m.prefix).size());
    if (int f = FunctionKeyNumber(rest)) return KeyStep(static_cast<std::uint8_t>(m.function_base + f - 1), 0);
  }
  if (StartsWithIgnoringCase(name, "Alt-") && name.size() == 5 && std::isalpha(static_cast<unsigned char>(name[4]))) {
    return KeyStep(scan::OfCharacter(name[4]), 0);
  }
  Fail("unknown key '" + shown + "'");
}

// Offers the steps one at a time: a key goes into the BIOS buffer once the
// buffer is empty (the previous key has been read); a pause starts then and
// runs on the emulated clock.
class KeyScript : public TimedDevice {
 public:
  void Start(std::vector<ScriptStep> steps) {
    steps_ = std::move(steps);
    next_ = 0;
    sleep_until_ = -1;
    AttachDevice(this);
  }

  void Stop() {
    DetachDevice(this);
    steps_.clear();
    next_ = 0;
    sleep_until_ = -1;
  }

  bool Finished() const { return next_ >= steps_.size(); }

  void Advance(LazyClock& clock) override {
    while (!Finished() && KeysBuffered() == 0) {
      const ScriptStep& step = steps_[next_];
      if (step.IsSleep()) {
        const Nanos now = clock.Now();
        if (sleep_until_ < 0) sleep_until_ = now + step.sleep_ms * (NanosPerSecond / 1000);
        if (now < sleep_until_) return;
        sleep_until_ = -1;
      } else {
        PushKey(step.scan, step.character);
      }
      ++next_;
    }
  }

  std::int64_t NextDeadline() const override {
    if (Finished() || KeysBuffered() != 0) return INT64_MAX;
    if (sleep_until_ >= 0) return sleep_until_;
    return 0;  // the next step can start at once
  }

 private:
  std::vector<ScriptStep> steps_;
  std::size_t next_ = 0;
  std::int64_t sleep_until_ = -1;
};

KeyScript script;

}  // namespace

std::vector<ScriptStep> ParseKeyScript(std::string_view text) {
  std::vector<ScriptStep> steps;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto ch = static_cast<std::uint8_t>(text[i]);
    if (ch == '\n' || ch == '\r') continue;
    if (ch != '<') {
      steps.push_back(KeyStep(ScriptKeyScan(ch), ch));
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '<') {
      steps.push_back(KeyStep(scan::OfCharacter('<'), '<'));
      ++i;
      continue;
    }
    std::size_t close = text.find_first_of(">\n", i + 1);
    if (close == std::string_view::npos || text[close] != '>') {
      Fail("'<' without a closing '>' (write '<<' for a plain '<')");
    }
    steps.push_back(NamedStep(text.substr(i + 1, close - i - 1)));
    i = close;
  }
  return steps;
}

std::vector<ScriptStep> ReadKeyScript(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read '" + path + "'");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) Fail("cannot read '" + path + "'");
  return ParseKeyScript(text);
}

void StartKeyScript(std::vector<ScriptStep> steps) { script.Start(std::move(steps)); }

void StopKeyScript() { script.Stop(); }

bool KeyScriptFinished() { return script.Finished(); }

}  // namespace platform
