// Time zones from the system's time zone database (TZif files under /usr/share/zoneinfo, or
// $TZDIR), with the POSIX rule of the file's footer for moments after its last transition.
// The C library's own zone functions work on a process-wide TZ variable, which would race.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/file_manager.h"
#include "foundation/values.h"

namespace ns {

// Computes a zone's UTC offset for any moment from a parsed TZif file. parseTZif fills the
// transition times, the local time type of each transition and the UTC offset of each type, and
// parseRule adds the footer's POSIX rule. secondsFromGMT answers from the transition table before
// the last transition and from the rule after it. For the rule, ruleMoment and ruleOffset place
// each year's DST start and end using the civil-date helpers. withName and local build zones from
// a name, the TZ variable or /etc/localtime, falling back to a built-in UTC, and copy shares the
// same Rules.
struct TimeZone::Rules {
  std::vector<std::int64_t> transitions;  // UTC seconds, ascending
  // typeOf[i] applies from transitions[i] on; parseTZif rejects any index not below the number of
  // types, so offsets[typeOf[i]] stays in range.
  std::vector<std::uint8_t> typeOf;       // local time type index per transition
  std::vector<int> offsets;               // UTC offset per local time type
  // POSIX rule for moments after the last transition.
  bool hasRule = false;
  // POSIX text gives offsets west of UTC and parseRule negates them, so "CET-1" gives stdOffset
  // 3600; without an explicit DST offset, dstOffset is one hour ahead of standard time.
  int stdOffset = 0, dstOffset = 0;  // seconds east of UTC
  bool hasDst = false;
  struct When {
    // 'J' days skip February 29, so J60 is March 1 in every year, while 'D' days count it. For
    // 'M', a is the month, b the week (5 meaning the last) and c the weekday, 0 being Sunday.
    char kind = 'M';  // 'J' (1..365, no leap day), 'D' (0..365), 'M' (month.week.day)
    int a = 0, b = 0, c = 0;
    int time = 7200;  // seconds after local midnight
  } start, end;
};

namespace {

// Every count and time in a TZif file is big-endian; be64 reinterprets the unsigned value as
// signed so times before 1970 come out negative.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::int64_t be64(const unsigned char* p) {
  return static_cast<std::int64_t>((std::uint64_t(be32(p)) << 32) | be32(p + 4));
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  // Years are counted from March so the leap day falls at the end of a year, with January and
  // February belonging to the previous one. Example: 2000-03-01 gives era 5, yoe 0, doy 0, so 5 *
  // 146097 - 719468 = 11017.
  y -= m <= 2;
  // Floor division for negative years, since / truncates toward zero.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Inverse of daysFromCivil, reduced to the year: it recovers the March-based year and month, then
// adds one for January and February, which belong to the next civil year.
long long yearOf(long long days) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned m = mp + (mp < 10 ? 3 : -9);
  return static_cast<long long>(yoe) + era * 400 + (m <= 2);
}

bool isLeap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Parses "[+-]hh[:mm[:ss]]"; returns false on malformed text.
bool parseTime(const char*& p, int& seconds) {
  // Advances p past what it reads. Each part takes at most three digits and the third part ends
  // the text, so "2:30" gives 9000 and "-1" gives -3600.
  int sign = 1;
  if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
  if (*p < '0' || *p > '9') return false;
  int parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    int v = 0, digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 3) v = v * 10 + (*p++ - '0'), ++digits;
    parts[i] = v;
    if (*p != ':' || i == 2) break;
    ++p;
  }
  seconds = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
  return true;
}

bool parseName(const char*& p) {
  // An abbreviation is either quoted in angle brackets, holding anything up to '>', or at least
  // three letters; p is left just after it.
  if (*p == '<') {
    while (*p && *p != '>') ++p;
    if (*p != '>') return false;
    ++p;
    return true;
  }
  const char* start = p;
  while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) ++p;
  return p - start >= 3;
}

bool parseWhen(const char*& p, TimeZone::Rules::When& w) {
  // Digits stop being taken once the value reaches 10000, which keeps int from overflowing on long
  // digit runs; the range checks below then reject such values.
  auto number = [&](int& out) {
    if (*p < '0' || *p > '9') return false;
    out = 0;
    while (*p >= '0' && *p <= '9' && out < 10000) out = out * 10 + (*p++ - '0');
    return true;
  };
  if (*p == 'J') {
    ++p;
    w.kind = 'J';
    if (!number(w.a) || w.a < 1 || w.a > 365) return false;
  } else if (*p == 'M') {
    ++p;
    w.kind = 'M';
    if (!number(w.a) || *p++ != '.' || !number(w.b) || *p++ != '.' || !number(w.c)) return false;
    // w.c needs no lower bound because number only yields non-negative values.
    if (w.a < 1 || w.a > 12 || w.b < 1 || w.b > 5 || w.c > 6) return false;
  } else {
    w.kind = 'D';
    if (!number(w.a) || w.a > 365) return false;
  }
  // Reset first, so a rule without "/time" gets 02:00 whatever w held before.
  w.time = 7200;
  if (*p == '/') {
    ++p;
    if (!parseTime(p, w.time)) return false;
  }
  return true;
}

// A POSIX TZ rule such as "CET-1CEST,M3.5.0,M10.5.0/3".
bool parseRule(const std::string& text, TimeZone::Rules& r) {
  // Example: "CET-1CEST,M3.5.0,M10.5.0/3" gives stdOffset 3600 and dstOffset 7200, DST starting on
  // March's last Sunday at 02:00 and ending on October's last Sunday at 03:00. A DST zone must
  // carry both transition rules, and trailing text fails.
  const char* p = text.c_str();
  int off = 0;
  if (!parseName(p) || !parseTime(p, off)) return false;
  r.stdOffset = -off;
  r.dstOffset = r.stdOffset + 3600;
  if (*p) {
    if (!parseName(p)) return false;
    r.hasDst = true;
    if (*p && *p != ',') {
      if (!parseTime(p, off)) return false;
      r.dstOffset = -off;
    }
    if (*p != ',') return false;  // no rule: the platform's default is not used in files
    ++p;
    if (!parseWhen(p, r.start) || *p++ != ',' || !parseWhen(p, r.end) || *p) return false;
  }
  // Set only when the whole text parsed; other fields may already be written on failure, but
  // secondsFromGMT consults the rule only through hasRule.
  r.hasRule = true;
  return true;
}

// Seconds since 1970 (UTC) of a rule moment in `year`, given in local time with `offset`.
long long ruleMoment(const TimeZone::Rules::When& w, long long year, int offset) {
  long long day;  // days since 1970 of the day
  if (w.kind == 'J') {
    // J days never count February 29, so from J60 on a leap year needs one extra day.
    day = daysFromCivil(year, 1, 1) + w.a - 1;
    if (isLeap(year) && w.a >= 60) ++day;
  } else if (w.kind == 'D') {
    day = daysFromCivil(year, 1, 1) + w.a;
  } else {
    static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int inMonth = monthDays[w.a - 1] + (w.a == 2 && isLeap(year));
    long long first = daysFromCivil(year, static_cast<unsigned>(w.a), 1);
    // Weekday of the month's first day, 0 for Sunday; adding 11 keeps the result non-negative
    // before 1970, where % yields a negative remainder.
    int wdayFirst = static_cast<int>(((first % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
    // First matching weekday plus b-1 weeks, pulled back a week when past the month's end, so week
    // 5 means the last. Example: March 2024 starts on a Friday (5), so M3.5.0 gives 1 + 2 + 28 =
    // 31.
    int mday = 1 + (w.c - wdayFirst + 7) % 7 + (w.b - 1) * 7;
    while (mday > inMonth) mday -= 7;
    day = first + mday - 1;
  }
  // The moment is local time at offset seconds east, so subtracting the offset gives UTC.
  return day * 86400 + w.time - offset;
}

int ruleOffset(const TimeZone::Rules& r, long long t) {
  if (!r.hasDst) return r.stdOffset;
  // The year is taken in local standard time, with floor division before 1970. The start is read
  // in standard time and the end in DST time, as POSIX rules state them.
  long long year = yearOf((t + r.stdOffset) >= 0 ? (t + r.stdOffset) / 86400 : ((t + r.stdOffset) - 86399) / 86400);
  long long start = ruleMoment(r.start, year, r.stdOffset);
  long long end = ruleMoment(r.end, year, r.dstOffset);
  // When start precedes end, DST lies between them; otherwise DST wraps the year's end and is
  // everything outside [end, start).
  bool dst = start < end ? (t >= start && t < end) : !(t >= end && t < start);
  return dst ? r.dstOffset : r.stdOffset;
}

std::shared_ptr<TimeZone::Rules> parseTZif(const std::string& bytes) {
  auto data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t size = bytes.size();
  // The 44-byte header is the magic, a version byte, fifteen reserved bytes and six big-endian
  // counts from byte 20.
  if (size < 44 || std::memcmp(data, "TZif", 4) != 0) return nullptr;
  auto counts = [&](std::size_t at, std::uint32_t(&c)[6]) {
    for (int i = 0; i < 6; ++i) c[i] = be32(data + at + 20 + 4 * i);
  };
  std::uint32_t c[6];  // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
  counts(0, c);
  // Size of a data block: transition times, one type byte each, six-byte types, abbreviation
  // characters, leap records of a time plus four bytes, and two indicator arrays; 64-bit
  // arithmetic keeps huge counts from wrapping.
  auto blockSize = [&](std::size_t timeSize) {
    return std::uint64_t(c[3]) * timeSize + c[3] + std::uint64_t(c[4]) * 6 + c[5] +
           std::uint64_t(c[2]) * (timeSize + 4) + c[1] + c[0];
  };
  std::size_t at = 44;
  std::size_t timeSize = 4;
  // Version 2 and later repeat the data with 64-bit times after the first block, so that block is
  // skipped and the second header's counts replace the first's once it is known to fit.
  if (data[4] >= '2') {
    std::uint64_t skip = blockSize(4);
    if (at + skip + 44 > size) return nullptr;
    at += skip;
    if (std::memcmp(data + at, "TZif", 4) != 0) return nullptr;
    counts(at, c);
    at += 44;
    timeSize = 8;
  }
  // At least one local time type is needed, and the whole block must lie inside the file before
  // anything is read from it.
  if (c[4] == 0 || at + blockSize(timeSize) > size) return nullptr;
  auto r = std::make_shared<TimeZone::Rules>();
  const unsigned char* p = data + at;
  for (std::uint32_t i = 0; i < c[3]; ++i, p += timeSize)
    r->transitions.push_back(timeSize == 8 ? be64(p) : static_cast<std::int32_t>(be32(p)));
  for (std::uint32_t i = 0; i < c[3]; ++i, ++p) {
    if (*p >= c[4]) return nullptr;
    r->typeOf.push_back(*p);
  }
  // Only the first four of each type's six bytes, the UTC offset, are kept.
  for (std::uint32_t i = 0; i < c[4]; ++i, p += 6) r->offsets.push_back(static_cast<std::int32_t>(be32(p)));
  at += blockSize(timeSize);
  // Only a 64-bit block is followed by the newline-enclosed footer; an empty or unparsable rule
  // leaves hasRule false and the transitions alone answer.
  if (timeSize == 8 && at < size && data[at] == '\n') {
    const char* footer = bytes.data() + at + 1;
    const char* nl = static_cast<const char*>(std::memchr(footer, '\n', size - at - 1));
    if (nl && nl > footer) parseRule(std::string(footer, nl), *r);
  }
  return r;
}

bool validZoneName(std::string_view name) {
  // A leading slash or ".." is refused so the name cannot step out of the zone directory by path
  // syntax; only letters, digits, '/', '_', '-' and '+' are accepted.
  if (name.empty() || name.size() > 255 || name[0] == '/' || name.find("..") != std::string_view::npos) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
          c == '-' || c == '+'))
      return false;
  return true;
}

std::string zoneDirectory() {
  const char* dir = std::getenv("TZDIR");
  // An empty TZDIR counts as unset.
  return dir && *dir ? dir : "/usr/share/zoneinfo";
}

// Zone files are a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxZoneFileSize = 1 << 20;

// Reads a zone file. A name from outside may name a folder of zones or something that is no file
// at all: only a regular file is read (and never a stream that could block or throw).
std::shared_ptr<TimeZone::Rules> loadZone(const std::string& path) {
  // Without bytes, or with an empty file, the result is nullptr, as for a malformed file.
  const auto bytes = readRegularFile(path, kMaxZoneFileSize, Links::follow);
  return bytes && !bytes->empty() ? parseTZif(*bytes) : nullptr;
}

}  // namespace

const Class& TimeZone::classObject() {
  static const Class& cls = ClassBuilder<TimeZone>("NSTimeZone", &Object::classObject())
                                .factory([] { return std::static_pointer_cast<Object>(TimeZone::local()); })
                                .build();
  return cls;
}

Ref<TimeZone> TimeZone::withName(std::string_view name) {
  auto tz = std::make_shared<TimeZone>();
  tz->name_ = std::string(name);
  // UTC and GMT need no file: empty Rules with hasRule set and no DST make ruleOffset return
  // stdOffset 0 for every moment.
  if (name == "UTC" || name == "GMT") {
    auto r = std::make_shared<Rules>();
    r->hasRule = true;
    tz->rules_ = r;
    return tz;
  }
  // Other names are loaded from disk on each call; a refused, missing or malformed zone gives
  // nullptr rather than a zone without rules.
  if (!validZoneName(name)) return nullptr;
  tz->rules_ = loadZone(zoneDirectory() + "/" + std::string(name));
  return tz->rules_ ? tz : nullptr;
}

Ref<TimeZone> TimeZone::local() {
  // A leading ':' is dropped; if TZ names no loadable zone the search continues.
  if (const char* env = std::getenv("TZ"); env && *env) {
    std::string_view name = env[0] == ':' ? env + 1 : env;
    if (auto tz = withName(name)) return tz;
  }
  char link[PATH_MAX];
  // readlink adds no terminator, so n is the length; the text after "zoneinfo/" becomes the zone's
  // name.
  ssize_t n = readlink("/etc/localtime", link, sizeof link - 1);
  if (n > 0) {
    std::string target(link, static_cast<std::size_t>(n));
    std::size_t at = target.find("zoneinfo/");
    if (at != std::string::npos)
      if (auto tz = withName(target.substr(at + 9))) return tz;
  }
  // When /etc/localtime is no link into a zoneinfo tree, the file itself is read and named
  // "localtime".
  if (auto rules = loadZone("/etc/localtime")) {
    auto tz = std::make_shared<TimeZone>();
    tz->name_ = "localtime";
    tz->rules_ = rules;
    return tz;
  }
  return withName("UTC");
}

int TimeZone::secondsFromGMT(double secondsSince1970) const {
  // NaN has no offset and gives 0, as does a zone without rules.
  if (!rules_ || std::isnan(secondsSince1970)) return 0;
  const Rules& r = *rules_;
  // Clamping keeps the floored value and the rule arithmetic within long long; floor puts -0.5 in
  // the second before 1970.
  double clamped = std::max(-9.0e15, std::min(9.0e15, secondsSince1970));
  auto t = static_cast<long long>(std::floor(clamped));
  // Before the first transition the first local time type applies; a file with no transitions uses
  // its footer rule when it has one.
  if (r.transitions.empty() || t < r.transitions.front()) {
    if (r.transitions.empty() && r.hasRule) return ruleOffset(r, t);
    return r.offsets.empty() ? 0 : r.offsets.front();
  }
  // From the last transition on the footer rule governs, covering years the table does not list.
  if (t >= r.transitions.back() && r.hasRule) return ruleOffset(r, t);
  // upper_bound finds the first transition after t, so the one before it is the latest at or
  // before t; t >= front() here, so i cannot underflow.
  auto it = std::upper_bound(r.transitions.begin(), r.transitions.end(), t);
  std::size_t i = static_cast<std::size_t>(it - r.transitions.begin()) - 1;
  return r.offsets[r.typeOf[i]];
}

// Zones compare by name only, whatever their rules.
bool TimeZone::isEqual(const Object& other) const {
  auto* tz = dynamic_cast<const TimeZone*>(&other);
  return tz && tz->name_ == name_;
}

Id TimeZone::copy() const {
  // A zone owned by a shared_ptr is its own copy; otherwise a new zone with the same name shares
  // the same Rules.
  if (auto self = std::const_pointer_cast<Object>(weak_from_this().lock())) return self;
  auto tz = std::make_shared<TimeZone>();
  tz->name_ = name_;
  tz->rules_ = rules_;
  return tz;
}

}  // namespace ns
