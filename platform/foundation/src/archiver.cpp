// Keyed archives as binary property lists (libplist).
#include "foundation/archiver.h"

#include <plist/plist.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "text.h"

namespace ns {

namespace {

// Writes object graphs as keyed archives in binary property-list form and reads them back,
// checking each decoded object against a class allow-list. When archiving, Encoder walks each
// object depth-first and gives it a uid, which is its index in a flat objects table whose slot 0
// is "$null". Repeated objects share a uid, and each class name gets one class entry; encodedData
// then wraps $top and $objects into the root dictionary. When unarchiving, create validates that
// root, and Decoder turns uids back into objects, caching each result by uid and interned
// allow-list so shared objects stay shared. Other classes go through
// encodeWithCoder:/initWithCoder:, which call back into the archiver or unarchiver, and a
// dictionary stack points those keyed calls at that object's own dictionary. Both sides keep only
// the first error, and later calls become no-ops.
constexpr std::size_t kMaxObjectDepth = 512;
// Dates are stored as seconds from the 2001 reference date: a date 978307260 seconds after 1970 is
// written as 60.0 and read back by adding the same offset.
constexpr double kSecondsFrom1970To2001 = 978307200.0;
const char* const kRootKey = "root";

// Keys beginning with "$" are reserved for the archive's own entries; user keys get one more.
std::string escapeKey(std::string_view key) {
  std::string k;
  // Example: "$x" becomes "$$x", while "name" and the empty key are unchanged, so a user key can
  // never collide with "$class" or other reserved entries.
  if (!key.empty() && key[0] == '$') k += '$';
  k += key;
  return k;
}

Ref<Error> coderError(long long code, std::string description) {
  return Error::withDescription(kCocoaErrorDomain, code, std::move(description));
}

// Copies the library-allocated C string and frees it; if the library yields no string, the result
// is empty.
std::string stringValue(plist_t node) {
  char* s = nullptr;
  plist_get_string_val(node, &s);
  std::string out = s ? s : "";
  std::free(s);
  return out;
}

std::vector<std::uint8_t> dataValue(plist_t node) {
  char* d = nullptr;
  uint64_t length = 0;
  plist_get_data_val(node, &d, &length);
  // When the library returns no buffer, the length is ignored and the vector is empty.
  std::vector<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(d),
                                reinterpret_cast<std::uint8_t*>(d) + (d ? length : 0));
  std::free(d);
  return out;
}

plist_t newData(const std::vector<std::uint8_t>& bytes) {
  return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A null node is never of any type, so results of failed lookups can be passed straight in.
bool isType(plist_t node, plist_type type) { return node && plist_get_node_type(node) == type; }

}  // namespace

// ---- Archiving ----------------------------------------------------------------------------------

struct KeyedArchiver::State {
  // Index in this table is the uid written into references, and uid 0 always stands for nil. A
  // slot is null only while its object is still being encoded.
  std::vector<plist_t> objects{plist_new_string("$null")};
  // Maps an object's address to its uid, so an object reached twice is written once and referenced
  // twice.
  std::unordered_map<const Object*, std::uint64_t> uids;
  // Holds the objects currently being encoded; its size is the current nesting depth, checked
  // against kMaxObjectDepth.
  std::unordered_set<const Object*> inProgress;
  // Class entries are shared by name, so every instance of a class points at one $classes entry.
  std::unordered_map<std::string, std::uint64_t> classUids;
  std::vector<Id> retained;  // keeps archived objects alive so that addresses stay unique
  // Dictionary of the object whose encodeWithCoder: is running; keyed encode calls write there
  // instead of into top.
  std::vector<plist_t> dictStack;
  plist_t top = plist_new_dict();

  // The table and top own every node added under them, so freeing these releases the whole tree
  // built so far.
  ~State() {
    for (plist_t o : objects)
      if (o) plist_free(o);
    if (top) plist_free(top);
  }

  plist_t currentDict() { return dictStack.empty() ? top : dictStack.back(); }
};

const Class& KeyedArchiver::classObject() {
  static const Class& cls = ClassBuilder<KeyedArchiver>("NSKeyedArchiver", &Object::classObject()).abstract().build();
  return cls;
}

KeyedArchiver::KeyedArchiver() : state_(std::make_unique<State>()) {}
KeyedArchiver::~KeyedArchiver() = default;
Ref<KeyedArchiver> KeyedArchiver::create() { return std::make_shared<KeyedArchiver>(); }

// First error wins; later failures keep the original message.
void KeyedArchiver::failWithError(Ref<Error> error) {
  if (!error_) error_ = std::move(error);
}

namespace {

class Encoder {
 public:
  Encoder(KeyedArchiver& archiver, KeyedArchiver::State& state) : a_(archiver), s_(state) {}

  // Returns the uid to store in a reference: 0 for nil or once an error is set, so callers always
  // get a valid index.
  std::uint64_t encode(const Id& object) {
    if (!object || a_.error()) return 0;
    if (auto it = s_.uids.find(object.get()); it != s_.uids.end()) {
      // An object that already has a uid but is still being encoded was reached from inside
      // itself.
      if (s_.inProgress.count(object.get())) return fail("cannot archive a cycle of objects");
      return it->second;
    }
    if (s_.inProgress.size() >= kMaxObjectDepth) return fail("objects nested too deeply to archive");
    // The slot is reserved before encoding children, so this object keeps the lower uid. Example:
    // archiving an array [a, a] gives the array uid 1, its class entry uid 2, and a uid 3, and the
    // second a reuses 3.
    std::uint64_t uid = s_.objects.size();
    s_.objects.push_back(nullptr);
    s_.uids.emplace(object.get(), uid);
    s_.retained.push_back(object);
    s_.inProgress.insert(object.get());
    plist_t node = encodeValue(*object);
    s_.inProgress.erase(object.get());
    // A failed encoding leaves "$null" in the slot, so the table never has a hole when it is
    // copied out.
    s_.objects[uid] = node ? node : plist_new_string("$null");
    return uid;
  }

 private:
  std::uint64_t fail(std::string why) {
    a_.failWithError(coderError(kCoderInvalidValueError, std::move(why)));
    return 0;
  }

  // The $classes array runs from the class itself up through each superclass until superclass()
  // returns null.
  std::uint64_t classUid(const Class& cls) {
    if (auto it = s_.classUids.find(cls.name()); it != s_.classUids.end()) return it->second;
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "$classname", plist_new_string(cls.name().c_str()));
    plist_t chain = plist_new_array();
    for (const Class* c = &cls; c; c = c->superclass())
      plist_array_append_item(chain, plist_new_string(c->name().c_str()));
    plist_dict_set_item(dict, "$classes", chain);
    std::uint64_t uid = s_.objects.size();
    s_.objects.push_back(dict);
    s_.classUids.emplace(cls.name(), uid);
    return uid;
  }

  // Every object written in dictionary form starts with a $class reference; this also registers
  // the class entry before any child gets a uid.
  plist_t objectDict(const Class& cls) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "$class", plist_new_uid(classUid(cls)));
    return dict;
  }

  plist_t uidArray(const std::vector<Id>& items) {
    plist_t array = plist_new_array();
    for (const auto& item : items) plist_array_append_item(array, plist_new_uid(encode(item)));
    return array;
  }

  // Text stored inline; a string with a NUL byte is kept as UTF-8 bytes (the property-list
  // library stores strings as C strings).
  plist_t stringNode(const std::string& s, plist_t dict) {
    // Exactly one of the two keys is written; the decoder's textOf looks for NS.string first, then
    // NS.bytes.
    if (s.find('\0') != std::string::npos) {
      plist_dict_set_item(dict, "NS.bytes", newData(std::vector<std::uint8_t>(s.begin(), s.end())));
    } else {
      plist_dict_set_item(dict, "NS.string", plist_new_string(s.c_str()));
    }
    return dict;
  }

  // The order of the casts matters: DecimalNumber is tested before the generic Number forms, and
  // the fallback to encodeWithCoder: runs only when no built-in kind matched. Returns null only
  // after calling fail.
  plist_t encodeValue(const Object& o) {
    const Class& cls = o.objectClass();
    if (auto* s = dynamic_cast<const String*>(&o)) {
      if (!text::isValidUTF8(s->utf8())) {
        fail("a string that is not valid UTF-8 cannot be archived");
        return nullptr;
      }
      // Only the exact String class without a NUL is stored as a bare string node.
      if (&cls == &String::classObject() && s->utf8().find('\0') == std::string::npos)
        return plist_new_string(s->utf8().c_str());
      // Any other String subclass is recorded under String or MutableString, so the decoder always
      // finds a class it handles itself.
      return stringNode(s->utf8(), objectDict(dynamic_cast<const MutableString*>(s) ? MutableString::classObject()
                                                                                    : String::classObject()));
    }
    if (auto* n = dynamic_cast<const Number*>(&o)) {
      if (auto* d = dynamic_cast<const DecimalNumber*>(n)) {
        plist_t dict = objectDict(DecimalNumber::classObject());
        plist_dict_set_item(dict, "NS.decimal", plist_new_string(d->stringValue().c_str()));
        return dict;
      }
      // Booleans are tested first, so true stays a boolean node instead of becoming the integer 1.
      if (n->isBool()) return plist_new_bool(n->boolValue());
      if (n->isFloatingPoint()) return plist_new_real(n->doubleValue());
      // Example: 18446744073709551615 exceeds LLONG_MAX, so it is stored as the text under NS.uint
      // and parsed back with from_chars when decoded.
      if (n->isUnsigned() && n->unsignedLongLongValue() > static_cast<unsigned long long>(LLONG_MAX)) {
        // Integers in the archive are signed 64-bit; a larger unsigned value keeps its text.
        plist_t dict = objectDict(Number::classObject());
        plist_dict_set_item(dict, "NS.uint", plist_new_string(n->stringValue().c_str()));
        return dict;
      }
      // Negative values are stored as their 64-bit pattern; the decoder casts back, so -1
      // round-trips as -1.
      return plist_new_uint(static_cast<std::uint64_t>(n->longLongValue()));
    }
    if (auto* d = dynamic_cast<const Data*>(&o)) {
      // Only exact Data is stored bare; any subclass is written as MutableData in dictionary form.
      if (&cls == &Data::classObject()) return newData(d->bytes());
      plist_t dict = objectDict(MutableData::classObject());
      plist_dict_set_item(dict, "NS.data", newData(d->bytes()));
      return dict;
    }
    if (auto* date = dynamic_cast<const Date*>(&o)) {
      plist_t dict = objectDict(Date::classObject());
      plist_dict_set_item(dict, "NS.time", plist_new_real(date->timeIntervalSince1970() - kSecondsFrom1970To2001));
      return dict;
    }
    // Null is written as a dictionary holding only its $class.
    if (dynamic_cast<const Null*>(&o)) return objectDict(Null::classObject());
    if (auto* a = dynamic_cast<const Array*>(&o)) {
      plist_t dict =
          objectDict(dynamic_cast<const MutableArray*>(a) ? MutableArray::classObject() : Array::classObject());
      // Each element goes through encode, so nesting depth and cycles are checked for collection
      // contents too.
      plist_dict_set_item(dict, "NS.objects", uidArray(a->items()));
      return dict;
    }
    if (auto* set = dynamic_cast<const Set*>(&o)) {
      plist_t dict = objectDict(dynamic_cast<const MutableSet*>(set) ? MutableSet::classObject() : Set::classObject());
      plist_dict_set_item(dict, "NS.objects", uidArray(set->allObjects()));
      return dict;
    }
    if (auto* d = dynamic_cast<const Dictionary*>(&o)) {
      plist_t dict = objectDict(dynamic_cast<const MutableDictionary*>(d) ? MutableDictionary::classObject()
                                                                          : Dictionary::classObject());
      // Keys and values are written as two parallel uid arrays, and the decoder pairs them by
      // position.
      plist_dict_set_item(dict, "NS.keys", uidArray(d->allKeys()));
      plist_dict_set_item(dict, "NS.objects", uidArray(d->allValues()));
      return dict;
    }
    if (auto* url = dynamic_cast<const URL*>(&o)) {
      plist_t dict = objectDict(URL::classObject());
      // A nil base encodes as uid 0, which the decoder turns back into a nil base.
      plist_dict_set_item(dict, "NS.base", plist_new_uid(encode(url->baseURL())));
      // The relative text is wrapped in a new String object; retained keeps it alive so its
      // address is not reused while the archive is being built.
      plist_dict_set_item(dict, "NS.relative", plist_new_uid(encode(String::create(url->relativeString()))));
      return dict;
    }
    if (!cls.instancesRespondTo("encodeWithCoder:")) {
      fail("objects of class " + cls.name() + " cannot be archived (no encodeWithCoder:)");
      return nullptr;
    }
    plist_t dict = objectDict(cls);
    // While the dictionary is on the stack, the archiver's keyed encode calls write into it.
    // Nested objects push their own, and the pop runs even after a caught exception.
    s_.dictStack.push_back(dict);
    try {
      Id coder = a_.self();
      // perform takes a non-const receiver, so the const is cast away for the encodeWithCoder:
      // call.
      const_cast<Object&>(o).perform("encodeWithCoder:", std::span<const Id>(&coder, 1));
    } catch (const Exception& e) {
      fail("encoding an object of class " + cls.name() + " raised " + e.what());
    }
    s_.dictStack.pop_back();
    return dict;
  }

  KeyedArchiver& a_;
  KeyedArchiver::State& s_;
};

}  // namespace

// Each call builds a fresh Encoder over the shared State, so uids and shared objects carry across
// calls. A nil object is still stored, as a reference to uid 0.
void KeyedArchiver::encodeObject(const Id& object, std::string_view key) {
  if (error_) return;
  std::uint64_t uid = Encoder(*this, *state_).encode(object);
  plist_dict_set_item(state_->currentDict(), escapeKey(key).c_str(), plist_new_uid(uid));
}

void KeyedArchiver::encodeString(std::string_view value, std::string_view key) {
  encodeObject(String::create(std::string(value)), key);
}

void KeyedArchiver::encodeInt64(long long value, std::string_view key) {
  // Stored as the same 64-bit pattern the Encoder uses for integers, so negative values decode
  // back unchanged.
  plist_dict_set_item(state_->currentDict(), escapeKey(key).c_str(), plist_new_uint(static_cast<std::uint64_t>(value)));
}

void KeyedArchiver::encodeBool(bool value, std::string_view key) {
  plist_dict_set_item(state_->currentDict(), escapeKey(key).c_str(), plist_new_bool(value));
}

void KeyedArchiver::encodeDouble(double value, std::string_view key) {
  plist_dict_set_item(state_->currentDict(), escapeKey(key).c_str(), plist_new_real(value));
}

// Builds the root from copies, so State keeps its nodes and the method can be called again. Any
// stored error is reported through the out-parameter before any work is done.
Ref<Data> KeyedArchiver::encodedData(Ref<Error>* error) {
  if (error) *error = error_;
  if (error_) return nullptr;
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "$version", plist_new_uint(100000));
  plist_dict_set_item(root, "$archiver", plist_new_string("NSKeyedArchiver"));
  plist_dict_set_item(root, "$top", plist_copy(state_->top));
  plist_t objects = plist_new_array();
  for (plist_t o : state_->objects) plist_array_append_item(objects, plist_copy(o));
  plist_dict_set_item(root, "$objects", objects);
  char* bin = nullptr;
  uint32_t length = 0;
  // The library reports a failed write by leaving the buffer null, which is checked next.
  plist_to_bin(root, &bin, &length);
  plist_free(root);
  if (!bin) {
    failWithError(coderError(kCoderInvalidValueError, "the archive could not be written"));
    if (error) *error = error_;
    return nullptr;
  }
  auto data = Data::create(std::vector<std::uint8_t>(bin, bin + length));
  std::free(bin);
  return data;
}

// Archives one object under the "root" key that unarchivedObjectOfClasses reads back.
Ref<Data> archivedDataWithRootObject(const Id& root, Ref<Error>* error) {
  auto archiver = KeyedArchiver::create();
  archiver->encodeObject(root, kRootKey);
  return archiver->encodedData(error);
}

// ---- Unarchiving --------------------------------------------------------------------------------

struct KeyedUnarchiver::State {
  // root owns the parsed tree; top, objects and the dictionaries on the stack are borrowed
  // pointers into it.
  plist_t root = nullptr;
  plist_t objects = nullptr;
  std::uint32_t count = 0;
  plist_t top = nullptr;
  std::vector<plist_t> dictStack;
  std::vector<std::vector<const Class*>> lists;  // distinct allow-lists met so far
  // Cache keyed by (uid, allow-list index): the same uid decoded under a different list is
  // class-checked again instead of reusing the earlier result.
  std::map<std::pair<std::uint64_t, std::size_t>, Id> decoded;
  // One flag per uid marks objects still being decoded, which is how cycles are detected.
  std::vector<char> inProgress;
  std::size_t depth = 0;

  ~State() {
    if (root) plist_free(root);
  }

  plist_t currentDict() const { return dictStack.empty() ? top : dictStack.back(); }

  // Sorting and removing duplicates make {A, B} and {B, A, A} map to the same index, so the cache
  // key depends only on which classes are allowed.
  std::size_t internList(std::vector<const Class*> list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    for (std::size_t i = 0; i < lists.size(); ++i)
      if (lists[i] == list) return i;
    lists.push_back(std::move(list));
    return lists.size() - 1;
  }
};

const Class& KeyedUnarchiver::classObject() {
  static const Class& cls =
      ClassBuilder<KeyedUnarchiver>("NSKeyedUnarchiver", &Object::classObject()).abstract().build();
  return cls;
}

KeyedUnarchiver::KeyedUnarchiver() : state_(std::make_unique<State>()) {}
KeyedUnarchiver::~KeyedUnarchiver() = default;

void KeyedUnarchiver::failWithError(Ref<Error> error) {
  if (!error_) error_ = std::move(error);
}

// The out-error is cleared first, and every rejection reports a read-corrupt error with the reason
// appended.
Ref<KeyedUnarchiver> KeyedUnarchiver::create(const Data& data, Ref<Error>* error) {
  auto fail = [&](const char* why) -> Ref<KeyedUnarchiver> {
    if (error) *error = coderError(kCoderReadCorruptError, std::string("The data is not a keyed archive: ") + why);
    return nullptr;
  };
  if (error) *error = nullptr;
  // The lower bound rejects input too short to be checked; the upper bound exists because the
  // library takes 32-bit lengths.
  if (data.length() < 8 || data.length() > UINT32_MAX) return fail("wrong size");
  const char* bytes = reinterpret_cast<const char*>(data.bytes().data());
  if (!plist_is_binary(bytes, static_cast<uint32_t>(data.length()))) return fail("not a binary property list");
  auto u = std::make_shared<KeyedUnarchiver>();
  State& s = *u->state_;
  // A parse failure leaves root null, which the isType check below rejects.
  plist_from_bin(bytes, static_cast<uint32_t>(data.length()), &s.root);
  if (!isType(s.root, PLIST_DICT)) return fail("the property list is not a dictionary");
  plist_t archiver = plist_dict_get_item(s.root, "$archiver");
  plist_t version = plist_dict_get_item(s.root, "$version");
  if (!isType(archiver, PLIST_STRING) || stringValue(archiver) != "NSKeyedArchiver") return fail("no $archiver");
  std::uint64_t v = 0;
  // The comma expression reads the value only after the type check has passed; the version must
  // equal the exact value the archiver writes.
  if (!isType(version, PLIST_UINT) || (plist_get_uint_val(version, &v), v != 100000)) return fail("unknown $version");
  s.top = plist_dict_get_item(s.root, "$top");
  s.objects = plist_dict_get_item(s.root, "$objects");
  if (!isType(s.top, PLIST_DICT) || !isType(s.objects, PLIST_ARRAY)) return fail("no $top or $objects");
  s.count = plist_array_get_size(s.objects);
  // One in-progress flag per entry of $objects, indexed by uid.
  s.inProgress.assign(s.count, 0);
  return u;
}

namespace {

// A class passes if it is, or is a subclass of, any listed class; null entries are skipped.
bool allowedBy(const Class& cls, const std::vector<const Class*>& list) {
  return std::any_of(list.begin(), list.end(), [&](const Class* c) { return c && cls.isSubclassOf(*c); });
}

// Builds the comma-separated class names used in the unexpected-class error message.
std::string listText(const std::vector<const Class*>& list) {
  std::string out;
  for (const Class* c : list) {
    if (!c) continue;
    if (!out.empty()) out += ", ";
    out += c->name();
  }
  return out;
}

class Decoder {
 public:
  Decoder(KeyedUnarchiver& u, KeyedUnarchiver::State& s) : u_(u), s_(s) {}

  // Every reference must be a uid node; other node types are reported as corrupt rather than read
  // as values.
  Id decodeUID(plist_t ref, std::size_t listId, std::string_view key) {
    if (!isType(ref, PLIST_UID)) return corrupt("value for key '" + std::string(key) + "' is not an object reference");
    std::uint64_t uid = 0;
    plist_get_uid_val(ref, &uid);
    return decode(uid, listId, key);
  }

 private:
  Id corrupt(std::string why) {
    u_.failWithError(coderError(kCoderReadCorruptError, std::move(why)));
    return nullptr;
  }

  // Order of checks: sticky error, nil (uid 0), range, cache, cycle, depth. A cache hit comes
  // before the cycle check, so an object that is already finished can be shared freely.
  Id decode(std::uint64_t uid, std::size_t listId, std::string_view key) {
    if (u_.error()) return nullptr;
    if (uid == 0) return nullptr;  // "$null"
    if (uid >= s_.count) return corrupt("object reference out of range");
    auto cacheKey = std::make_pair(uid, listId);
    if (auto it = s_.decoded.find(cacheKey); it != s_.decoded.end()) return it->second;
    if (s_.inProgress[uid]) return corrupt("the archive holds a cycle of objects");
    if (s_.depth >= kMaxObjectDepth) return corrupt("objects nested too deeply");
    s_.inProgress[uid] = 1;
    ++s_.depth;
    // depth and the in-progress flag are restored after decoding, even when it fails.
    Id v = decodeNode(plist_array_get_item(s_.objects, static_cast<uint32_t>(uid)), s_.lists[listId], listId, key);
    --s_.depth;
    s_.inProgress[uid] = 0;
    // Only successful results are cached. Example: an array whose two elements both reference uid
    // 3 under list L decodes uid 3 once and returns the cached Id the second time.
    if (v && !u_.error()) s_.decoded.emplace(cacheKey, v);
    return u_.error() ? nullptr : v;
  }

  bool check(const Class& cls, const std::vector<const Class*>& list, std::string_view key) {
    if (allowedBy(cls, list)) return true;
    corrupt("value for key '" + std::string(key) + "' was of unexpected class '" + cls.name() +
            "'. Allowed classes are '{(" + listText(list) + ")}'.");
    return false;
  }

  // Any nil element, or a missing array, is an error and yields an empty vector; callers check
  // u_.error() rather than the size.
  std::vector<Id> decodeItems(plist_t array, std::size_t listId, std::string_view key) {
    std::vector<Id> items;
    if (!isType(array, PLIST_ARRAY)) {
      corrupt("a collection without its objects");
      return items;
    }
    uint32_t n = plist_array_get_size(array);
    items.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      Id v = decodeUID(plist_array_get_item(array, i), listId, key);
      if (!v) {
        if (!u_.error()) corrupt("a collection holds nil");
        return {};
      }
      items.push_back(std::move(v));
    }
    return items;
  }

  std::optional<std::string> textOf(plist_t dict) {
    plist_t s = plist_dict_get_item(dict, "NS.string");
    if (isType(s, PLIST_STRING)) return stringValue(s);
    plist_t b = plist_dict_get_item(dict, "NS.bytes");
    if (isType(b, PLIST_DATA)) {
      auto bytes = dataValue(b);
      return std::string(bytes.begin(), bytes.end());
    }
    return std::nullopt;
  }

  // Bare property-list nodes stand for String, Number or Data and must pass the caller's
  // allow-list; dictionary nodes are objects with a $class.
  Id decodeNode(plist_t node, const std::vector<const Class*>& list, std::size_t listId, std::string_view key) {
    switch (node ? plist_get_node_type(node) : PLIST_NONE) {
      case PLIST_STRING:
        if (!check(String::classObject(), list, key)) return nullptr;
        return String::create(stringValue(node));
      case PLIST_UINT: {
        if (!check(Number::classObject(), list, key)) return nullptr;
        std::uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // Casting back to signed restores negative values written as their 64-bit pattern.
        return Number::withLongLong(static_cast<long long>(v));
      }
      case PLIST_REAL: {
        if (!check(Number::classObject(), list, key)) return nullptr;
        double d = 0;
        plist_get_real_val(node, &d);
        return Number::withDouble(d);
      }
      case PLIST_BOOLEAN: {
        if (!check(Number::classObject(), list, key)) return nullptr;
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Number::withBool(b != 0);
      }
      case PLIST_DATA:
        if (!check(Data::classObject(), list, key)) return nullptr;
        return Data::create(dataValue(node));
      case PLIST_DICT: return decodeObject(node, list, listId, key);
      default: return corrupt("an archived object of an unknown kind");
    }
  }

  // Resolves $class to a class entry and reads only its $classname. The name must match a class
  // known to Class::named and pass the allow-list before any field is read.
  Id decodeObject(plist_t dict, const std::vector<const Class*>& list, std::size_t listId, std::string_view key) {
    plist_t classRef = plist_dict_get_item(dict, "$class");
    if (!isType(classRef, PLIST_UID)) return corrupt("an archived object without a class");
    std::uint64_t classUid = 0;
    plist_get_uid_val(classRef, &classUid);
    if (classUid >= s_.count) return corrupt("class reference out of range");
    plist_t classDict = plist_array_get_item(s_.objects, static_cast<uint32_t>(classUid));
    plist_t nameNode = isType(classDict, PLIST_DICT) ? plist_dict_get_item(classDict, "$classname") : nullptr;
    if (!isType(nameNode, PLIST_STRING)) return corrupt("an archived class without a name");
    std::string name = stringValue(nameNode);
    const Class* cls = Class::named(name);
    if (!cls) return corrupt("cannot decode object of class (" + name + ") for key (" + std::string(key) + ")");
    if (!check(*cls, list, key)) return nullptr;

    if (cls == &String::classObject() || cls == &MutableString::classObject()) {
      auto text = textOf(dict);
      if (!text) return corrupt("a string without its text");
      if (cls == &MutableString::classObject()) return MutableString::create(std::move(*text));
      return String::create(std::move(*text));
    }
    if (cls == &Number::classObject()) {
      plist_t text = plist_dict_get_item(dict, "NS.uint");
      unsigned long long v = 0;
      std::string digits = isType(text, PLIST_STRING) ? stringValue(text) : std::string();
      // The whole text must be digits: "18446744073709551615" parses, while "12x" fails the
      // end-pointer test and an empty string is rejected before parsing.
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size())
        return corrupt("a number without its value");
      return Number::withUnsignedLongLong(v);
    }
    if (cls == &DecimalNumber::classObject()) {
      plist_t text = plist_dict_get_item(dict, "NS.decimal");
      auto d = isType(text, PLIST_STRING) ? DecimalNumber::fromString(stringValue(text)) : nullptr;
      if (!d) return corrupt("a decimal number without its value");
      return d;
    }
    if (cls == &Data::classObject() || cls == &MutableData::classObject()) {
      plist_t bytes = plist_dict_get_item(dict, "NS.data");
      if (!isType(bytes, PLIST_DATA)) return corrupt("data without its bytes");
      if (cls == &MutableData::classObject()) return MutableData::create(dataValue(bytes));
      return Data::create(dataValue(bytes));
    }
    if (cls == &Date::classObject()) {
      plist_t time = plist_dict_get_item(dict, "NS.time");
      double t = 0;
      if (isType(time, PLIST_REAL)) plist_get_real_val(time, &t);
      else if (!isType(time, PLIST_UINT)) return corrupt("a date without its time");
      // Adds the 2001 offset back, undoing the subtraction made when the date was encoded.
      return Date::withTimeIntervalSince1970(t + kSecondsFrom1970To2001);
    }
    if (cls == &Null::classObject()) return Null::null();
    if (cls == &Array::classObject() || cls == &MutableArray::classObject()) {
      // Elements are decoded with the caller's list index, so every element must also be allowed
      // by that list.
      auto items = decodeItems(plist_dict_get_item(dict, "NS.objects"), listId, key);
      if (u_.error()) return nullptr;
      if (cls == &MutableArray::classObject()) return MutableArray::create(std::move(items));
      return Array::create(std::move(items));
    }
    if (cls == &Set::classObject() || cls == &MutableSet::classObject()) {
      auto items = decodeItems(plist_dict_get_item(dict, "NS.objects"), listId, key);
      if (u_.error()) return nullptr;
      if (cls == &MutableSet::classObject()) return MutableSet::create(std::move(items));
      return Set::create(std::move(items));
    }
    if (cls == &Dictionary::classObject() || cls == &MutableDictionary::classObject()) {
      // Both arrays are decoded before the error check, and a count mismatch is reported only if
      // both decoded cleanly.
      auto keys = decodeItems(plist_dict_get_item(dict, "NS.keys"), listId, key);
      auto values = decodeItems(plist_dict_get_item(dict, "NS.objects"), listId, key);
      if (u_.error()) return nullptr;
      if (keys.size() != values.size()) return corrupt("a dictionary with unpaired keys");
      std::vector<std::pair<Id, Id>> entries;
      entries.reserve(keys.size());
      for (std::size_t i = 0; i < keys.size(); ++i) entries.emplace_back(std::move(keys[i]), std::move(values[i]));
      if (cls == &MutableDictionary::classObject()) return MutableDictionary::create(std::move(entries));
      return Dictionary::create(std::move(entries));
    }
    if (cls == &URL::classObject()) {
      // The parts of a URL are its own: they need not be in the caller's list.
      std::size_t stringList = s_.internList({&String::classObject()});
      std::size_t urlList = s_.internList({&URL::classObject()});
      auto relative = cast<String>(decodeUID(plist_dict_get_item(dict, "NS.relative"), stringList, "NS.relative"));
      plist_t baseRef = plist_dict_get_item(dict, "NS.base");
      // A missing NS.base key or a uid-0 reference both give a nil base without an error.
      Ref<URL> base = baseRef ? cast<URL>(decodeUID(baseRef, urlList, "NS.base")) : nullptr;
      if (u_.error()) return nullptr;
      // A text that URL::withString rejects becomes a corrupt-archive error.
      auto url = relative ? URL::withString(relative->utf8(), base) : nullptr;
      if (!url) return corrupt("a URL without a valid text");
      return url;
    }
    return decodeRecord(*cls, dict);
  }

  // The record's dictionary is pushed so that the unarchiver's keyed decode calls inside
  // initWithCoder: read this object's entries; it is popped before any error is returned.
  Id decodeRecord(const Class& cls, plist_t dict) {
    if (!cls.respondsTo("initWithCoder:")) return corrupt("objects of class " + cls.name() + " cannot be decoded");
    s_.dictStack.push_back(dict);
    Id object;
    try {
      Id coder = u_.self();
      object = cls.perform("initWithCoder:", std::span<const Id>(&coder, 1));
    } catch (const Exception& e) {
      corrupt("decoding an object of class " + cls.name() + " raised " + e.what());
    }
    s_.dictStack.pop_back();
    if (u_.error()) return nullptr;
    // The result must be non-null and of the archived class or a subclass, otherwise the object is
    // reported as undecodable.
    if (!object || !object->isKindOfClass(cls))
      return corrupt("an object of class " + cls.name() + " could not be decoded");
    return object;
  }

  KeyedUnarchiver& u_;
  KeyedUnarchiver::State& s_;
};

}  // namespace

// A missing key returns nil with no error. The list is interned here and passed down, so nested
// collection contents are checked against the same classes.
Id KeyedUnarchiver::decodeObjectOfClasses(const std::vector<const Class*>& allowed, std::string_view key) {
  if (error_) return nullptr;
  plist_t ref = plist_dict_get_item(state_->currentDict(), escapeKey(key).c_str());
  if (!ref) return nullptr;
  std::size_t listId = state_->internList(allowed);
  return Decoder(*this, *state_).decodeUID(ref, listId, key);
}

// Allows only String; a value of any other class sets a corrupt error and yields nil.
Ref<String> KeyedUnarchiver::decodeString(std::string_view key) {
  return cast<String>(decodeObjectOfClasses({&String::classObject()}, key));
}

bool KeyedUnarchiver::containsValueForKey(std::string_view key) const {
  // Uses the escaped key, so it matches exactly what the encode methods wrote.
  return plist_dict_get_item(state_->currentDict(), escapeKey(key).c_str()) != nullptr;
}

namespace {

// A scalar value under a key: integer, real or boolean.
struct Scalar {
  // Absent means the key is missing; Other covers any non-scalar node, such as an object
  // reference.
  enum { Absent, Integer, Real, Boolean, Other } kind = Absent;
  long long i = 0;
  double d = 0;
};

Scalar scalarAt(plist_t dict, std::string_view key) {
  Scalar s;
  plist_t node = plist_dict_get_item(dict, escapeKey(key).c_str());
  if (!node) return s;
  switch (plist_get_node_type(node)) {
    case PLIST_UINT: {
      std::uint64_t v = 0;
      plist_get_uint_val(node, &v);
      s.kind = Scalar::Integer;
      // The cast restores negative integers stored as their 64-bit pattern.
      s.i = static_cast<long long>(v);
      break;
    }
    case PLIST_REAL:
      s.kind = Scalar::Real;
      plist_get_real_val(node, &s.d);
      break;
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      s.kind = Scalar::Boolean;
      s.i = b != 0;
      break;
    }
    default: s.kind = Scalar::Other;
  }
  return s;
}

}  // namespace

// A missing key gives 0 with no error, and booleans read as 0 or 1. A real is converted through
// unboxScalar, and any error it returns is recorded as a read-corrupt error.
long long KeyedUnarchiver::decodeInt64(std::string_view key) {
  Scalar s = scalarAt(state_->currentDict(), key);
  switch (s.kind) {
    case Scalar::Absent: return 0;
    case Scalar::Integer:
    case Scalar::Boolean: return s.i;
    case Scalar::Real: {
      long long out = 0;
      if (auto err = unboxScalar<long long>(Number::withDouble(s.d), out, key)) {
        failWithError(coderError(kCoderReadCorruptError, err->localizedDescription()));
        return 0;
      }
      return out;
    }
    default: break;
  }
  failWithError(coderError(kCoderReadCorruptError, "value for key '" + std::string(key) + "' is not a number"));
  return 0;
}

// Any nonzero number counts as true: 0.5 gives true and 0.0 gives false. A missing key gives false
// with no error.
bool KeyedUnarchiver::decodeBool(std::string_view key) {
  Scalar s = scalarAt(state_->currentDict(), key);
  switch (s.kind) {
    case Scalar::Absent: return false;
    case Scalar::Integer:
    case Scalar::Boolean: return s.i != 0;
    case Scalar::Real: return s.d != 0;
    default: break;
  }
  failWithError(coderError(kCoderReadCorruptError, "value for key '" + std::string(key) + "' is not a boolean"));
  return false;
}

// Integers and booleans widen to double, so a stored true reads as 1.0.
double KeyedUnarchiver::decodeDouble(std::string_view key) {
  Scalar s = scalarAt(state_->currentDict(), key);
  switch (s.kind) {
    case Scalar::Absent: return 0;
    case Scalar::Integer:
    case Scalar::Boolean: return static_cast<double>(s.i);
    case Scalar::Real: return s.d;
    default: break;
  }
  failWithError(coderError(kCoderReadCorruptError, "value for key '" + std::string(key) + "' is not a number"));
  return 0;
}

// Reports the unarchiver's sticky error, so a failure deep inside nested decoding reaches the
// caller and the root is dropped. A missing "root" key yields nil without an error.
Id unarchivedObjectOfClasses(const std::vector<const Class*>& allowed, const Data& data, Ref<Error>* error) {
  auto u = KeyedUnarchiver::create(data, error);
  if (!u) return nullptr;
  Id root = u->decodeObjectOfClasses(allowed, kRootKey);
  if (error) *error = u->error();
  return u->error() ? nullptr : root;
}

}  // namespace ns
