// Settings read by rule. Every setting the application reads has one rule: the kind of value it
// takes and what is used instead of a wrong one. A value that breaks its rule (of another kind,
// none of its values, out of its range, a folder or file that is not there or cannot be read) is
// never taken: the default is used instead, and one log line says so, once per key and value,
// with the key, the value found (never a credential's) and what is used:
//   setting KEY: "VALUE" is not WHAT; DEFAULT is used instead
// The default is the registered one (Defaults.plist) when it keeps the rule, else (with a log line
// of its own) the rule's own fallback. Only what the user gave (the command line, the settings
// file) is also checked against the machine (a folder exists, a file can be read); a registered
// value only by its form.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace ns::setting {

enum class Kind {
  choice,      // one of `choices`
  number,      // a number from `minimum` to `maximum`; with `whole`, a whole one
  flag,        // on or off: a boolean, the numbers 1 and 0, or the texts YES, NO, true, false, 1, 0
  address,     // an http or https URL with a host and without user info, query or fragment (a base address)
  host,        // a host name or IPv4 address, with ":port" after it or not
  folder,      // a folder that exists
  file,        // a regular file of at most `maximum` bytes that the bounded reader takes
  path,        // an absolute path
  credential,  // visible ASCII characters without blanks; the value never reaches the log
  custom,      // what `problem` finds nothing wrong with
};

struct Rule {
  std::string_view key;
  Kind kind = Kind::custom;
  // Used instead of a wrong value when the registered defaults hold no good one, written as the
  // setting would be ("ws", "60", "NO"); empty: none.
  std::string_view fallback = {};
  // What an empty default means, for the log ("the automatic choice"); "none" when not given.
  std::string_view none = {};
  std::span<const std::string_view> choices = {};
  double minimum = 0;
  double maximum = 0;
  bool whole = false;
  // Kind::custom: what a value must be, for the log ("a list of vendor:product pairs"), and the
  // check of a text: empty for a good one, else what it is not (`what`, or more precisely).
  std::string_view what = {};
  std::string (*problem)(std::string_view value) = nullptr;
};

// The setting as its rule takes it, as text: a number in its shortest decimal form, a flag as
// YES or NO. The default when it is unset or empty, and, with a log line, when it is wrong.
std::string text(const Rule& rule);
// The same for a number setting (0 for any other kind).
double number(const Rule& rule);
// The same for a flag.
bool flag(const Rule& rule);

// The setting `key` as text: as its rule among `rules` takes it, or as it is stored (a number as
// its decimal text) when it has no rule there; empty when it is not set.
std::string text(std::span<const Rule> rules, std::string_view key);

// The number and the flag `key` as their rules among `rules` take them (0 and NO without a rule
// of that kind).
double number(std::span<const Rule> rules, std::string_view key);
bool flag(std::span<const Rule> rules, std::string_view key);
// The address `key` as `text` gives it, without the "/" it may end in, for paths to be added.
std::string baseAddress(std::span<const Rule> rules, std::string_view key);
// The rule of `key` among `rules`; nullptr when there is none.
const Rule* find(std::span<const Rule> rules, std::string_view key);

// Reads every setting of `rules` as the getters do, so that a wrong one is logged now (at
// start-up) rather than when it is first used.
void check(std::span<const Rule> rules);

// The log line of a value that is not taken: "setting KEY: "VALUE" is not WHAT; USED is used
// instead". Written once per key and value.
void reportReplaced(std::string_view key, std::string_view value, std::string_view what, std::string_view used);

}  // namespace ns::setting
