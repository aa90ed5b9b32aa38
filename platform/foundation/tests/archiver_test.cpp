/*
 * Tests the keyed archiver end to end. They check that archivedDataWithRootObject writes the
 * platform keyed-archive plist layout and that values and record classes round-trip through
 * unarchivedObjectOfClasses. They also check that disallowed classes, unarchivable objects,
 * malformed plists and damaged bytes give errors instead of objects. Session is a record class
 * wired through ClassBuilder method tables, and its decoder bumps the shared sessionsDecoded
 * counter so a test can prove a rejected class was never built. The archive helper, the Plist
 * wrapper and stringOf use libplist to read and edit the binary plist directly.
 */
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <atomic>
#include <climits>
#include <cstdlib>

#include "foundation/archiver.h"

namespace ns {
namespace {

// Incremented on every run of Session's initWithCoder:, even one that later fails; the allow-list
// test resets it per case and expects it to stay zero.
std::atomic<int> sessionsDecoded{0};

// A record class taking part in archiving through its method tables.
class Session : public Object {
  NS_OBJECT_DECL(Session)
 public:
  Ref<String> name;
  long long count = 0;
  bool enabled = false;
  double ratio = 0;
  Ref<Array> tags;
  Ref<Session> child;
  // Encoded only when set, under "$note", a key that shares the dollar prefix of archive metadata
  // keys such as "$class"; the record round-trip test checks it still comes back.
  Ref<String> note;
};

// The class is built once into a function-local static, so every call returns the same Class and
// its method tables.
const Class& Session::classObject() {
  static const Class& cls =
      ClassBuilder<Session>("Session", &Object::classObject())
          .method("encodeWithCoder:",
                  [](Session& self, std::span<const Id> args) -> Id {
                    // The coder is passed as the first argument, not as a parameter of its own.
                    auto coder = cast<KeyedArchiver>(args[0]);
                    coder->encodeObject(self.name, "name");
                    coder->encodeInt64(self.count, "count");
                    coder->encodeBool(self.enabled, "enabled");
                    coder->encodeDouble(self.ratio, "ratio");
                    coder->encodeObject(self.tags, "tags");
                    coder->encodeObject(self.child, "child");
                    // With no note, nothing is written for "$note", so the archive has no such
                    // key.
                    if (self.note) coder->encodeString(self.note->utf8(), "$note");
                    return nullptr;
                  })
          .classMethod("initWithCoder:",
                       [](const Class&, std::span<const Id> args) -> Id {
                         // Counted before any field is read, so the count shows that decoding was
                         // entered, not that it succeeded.
                         ++sessionsDecoded;
                         auto coder = cast<KeyedUnarchiver>(args[0]);
                         auto s = std::make_shared<Session>();
                         s->name = coder->decodeString("name");
                         s->count = coder->decodeInt64("count");
                         s->enabled = coder->decodeBool("enabled");
                         s->ratio = coder->decodeDouble("ratio");
                         // Tags are restricted to an Array of Strings regardless of the caller's
                         // top-level list, so an archived Number tag fails here.
                         s->tags = cast<Array>(
                             coder->decodeObjectOfClasses({&Array::classObject(), &String::classObject()}, "tags"));
                         // The child may only be a Session; an absent child decodes as null, which
                         // the round-trip test expects for the grandchild.
                         s->child = cast<Session>(coder->decodeObjectOfClass(Session::classObject(), "child"));
                         s->note = coder->decodeString("$note");
                         // Returning nullptr when the coder has recorded an error turns a nested
                         // failure, such as a disallowed tag, into a failed decode rather than a
                         // partly filled Session.
                         return coder->error() ? nullptr : s;
                       })
          .build();
  return cls;
}

// Registers no encodeWithCoder:, so it serves as an object the archiver must refuse with code
// 4866.
class Opaque : public Object {
  NS_OBJECT_DECL(Opaque)
};
const Class& Opaque::classObject() {
  static const Class& cls = ClassBuilder<Opaque>("Opaque", &Object::classObject()).build();
  return cls;
}

// Allow-list for the value tests; it names no mutable classes because mutable subclasses are
// accepted under their immutable parents.
std::vector<const Class*> valueClasses() {
  return {&String::classObject(), &Number::classObject(), &Data::classObject(),
          &Date::classObject(),   &Array::classObject(),  &Dictionary::classObject(),
          &Set::classObject(),    &Null::classObject(),   &URL::classObject()};
}

// A failed archive records a non-fatal failure carrying the error's description, and the null
// result is still returned to the caller.
Ref<Data> archive(const Id& root) {
  Ref<Error> error;
  auto data = archivedDataWithRootObject(root, &error);
  EXPECT_TRUE(data) << (error ? error->description() : "");
  return data;
}

// Owns a libplist node parsed from binary plist bytes and frees it on destruction.
struct Plist {
  plist_t node = nullptr;
  explicit Plist(const Data& d) { plist_from_bin(reinterpret_cast<const char*>(d.bytes().data()), d.length(), &node); }
  ~Plist() { plist_free(node); }
  Ref<Data> bytes() const {
    char* bin = nullptr;
    uint32_t n = 0;
    // plist_to_bin hands back a malloc'd buffer, which is copied into Data and then released with
    // std::free.
    plist_to_bin(node, &bin, &n);
    auto out = Data::create(std::vector<std::uint8_t>(bin, bin + n));
    std::free(bin);
    return out;
  }
  // "$objects" is the flat object table; every UID in the archive is an index into it.
  plist_t objects() const { return plist_dict_get_item(node, "$objects"); }
};

// An unset s yields an empty string, so comparisons fail cleanly instead of dereferencing null.
std::string stringOf(plist_t n) {
  char* s = nullptr;
  plist_get_string_val(n, &s);
  std::string out = s ? s : "";
  std::free(s);
  return out;
}

// Walks the layout by hand: the $archiver and $version markers, then $top.root as a UID into
// $objects, then the root's $class UID into a class dictionary with its $classname and $classes
// chain.
TEST(ArchiverTest, LayoutIsThePlatformKeyedArchive) {
  auto data = archive(MutableArray::create({str("a")}));
  Plist p(*data);
  ASSERT_EQ(plist_get_node_type(p.node), PLIST_DICT);
  EXPECT_EQ(stringOf(plist_dict_get_item(p.node, "$archiver")), "NSKeyedArchiver");
  uint64_t version = 0;
  plist_get_uint_val(plist_dict_get_item(p.node, "$version"), &version);
  EXPECT_EQ(version, 100000u);
  plist_t root = plist_dict_get_item(plist_dict_get_item(p.node, "$top"), "root");
  ASSERT_EQ(plist_get_node_type(root), PLIST_UID);
  uint64_t uid = 0;
  plist_get_uid_val(root, &uid);
  // Slot 0 always holds the "$null" placeholder, which is why UID 0 stands for nil in the
  // malformed-archive edits.
  EXPECT_EQ(stringOf(plist_array_get_item(p.objects(), 0)), "$null");
  plist_t array = plist_array_get_item(p.objects(), static_cast<uint32_t>(uid));
  plist_t cls = plist_dict_get_item(array, "$class");
  // uid is reused: it now holds the index of the class dictionary rather than the root.
  plist_get_uid_val(cls, &uid);
  plist_t clsDict = plist_array_get_item(p.objects(), static_cast<uint32_t>(uid));
  EXPECT_EQ(stringOf(plist_dict_get_item(clsDict, "$classname")), "NSMutableArray");
  plist_t chain = plist_dict_get_item(clsDict, "$classes");
  // The chain runs from the concrete class up to the root class: NSMutableArray, NSArray,
  // NSObject.
  ASSERT_EQ(plist_array_get_size(chain), 3u);
  EXPECT_EQ(stringOf(plist_array_get_item(chain, 1)), "NSArray");
  EXPECT_EQ(stringOf(plist_array_get_item(chain, 2)), "NSObject");
  // Elements are stored as UID references into $objects, not inline.
  EXPECT_EQ(plist_get_node_type(plist_array_get_item(plist_dict_get_item(array, "NS.objects"), 0)), PLIST_UID);
}

TEST(ArchiverTest, ValuesRoundTripWithClassesAndKinds) {
  auto d = MutableDictionary::create();
  d->setObject(str("plain \xC3\xA9\xF0\x9F\x98\x80"), "string");
  // Ten bytes with an embedded NUL; the length check below shows the string is not cut at the NUL.
  d->setObject(str(std::string("nul\0inside", 10)), "nul");
  d->setObject(MutableString::create("mutable"), "mstring");
  // Index order matters for the checks below: 2 is the unsigned maximum, 3 a double, 4 a true
  // boolean, 6 the integer 1 that must not turn into a boolean, and 7 a decimal that must keep all
  // its digits.
  d->setObject(Array::create({num(-5), num(LLONG_MIN), Number::withUnsignedLongLong(ULLONG_MAX), numd(0.1),
                              boolean(true), boolean(false), num(1),
                              DecimalNumber::fromString("3.14159265358979323846")}),
               "numbers");
  d->setObject(Data::fromString(std::string("\0\1\2", 3)), "data");
  d->setObject(MutableData::create({9, 8}), "mdata");
  d->setObject(Date::withTimeIntervalSince1970(1767323045.25), "date");
  d->setObject(Null::null(), "null");
  d->setObject(Set::create({str("x"), num(2)}), "set");
  d->setObject(URL::withString("../c?q", URL::withString("http://h/a/b/")), "url");
  d->setObject(Dictionary::create({{"inner", Array::create()}}), "nested");
  // A Number key; its description "7" is what the key-order check finds at the end.
  d->setObject(num(1), Id(num(7)));  // a non-string key

  auto data = archive(d);
  Ref<Error> error;
  Id back = unarchivedObjectOfClasses(valueClasses(), *data, &error);
  ASSERT_TRUE(back) << (error ? error->description() : "");
  EXPECT_FALSE(error);
  EXPECT_TRUE(d->isEqual(*back));
  // Casting to MutableDictionary checks that the decoded root keeps the mutable class, not just
  // equal contents.
  auto out = cast<MutableDictionary>(back);
  ASSERT_TRUE(out);
  EXPECT_EQ(&out->objectForKey("string")->objectClass(), &String::classObject());
  EXPECT_EQ(cast<String>(out->objectForKey("nul"))->utf8().size(), 10u);
  EXPECT_TRUE(cast<MutableString>(out->objectForKey("mstring")));
  EXPECT_TRUE(cast<MutableData>(out->objectForKey("mdata")));
  auto numbers = cast<Array>(out->objectForKey("numbers"));
  EXPECT_TRUE(cast<Number>(numbers->objectAtIndex(4))->isBool());
  EXPECT_FALSE(cast<Number>(numbers->objectAtIndex(6))->isBool());
  EXPECT_EQ(cast<Number>(numbers->objectAtIndex(2))->unsignedLongLongValue(), ULLONG_MAX);
  EXPECT_EQ(cast<Number>(numbers->objectAtIndex(3))->kind(), Number::Kind::Double);
  EXPECT_EQ(cast<DecimalNumber>(numbers->objectAtIndex(7))->stringValue(), "3.14159265358979323846");
  auto url = cast<URL>(out->objectForKey("url"));
  EXPECT_EQ(url->absoluteString(), "http://h/a/c?q");
  EXPECT_EQ(url->relativeString(), "../c?q");
  std::vector<std::string> keys;
  // Entries are read in stored order, so the first key is the first inserted and the last is the
  // Number key.
  for (const auto& [k, v] : out->entries()) keys.push_back(k->description());
  EXPECT_EQ(keys.front(), "string");  // order kept
  EXPECT_EQ(keys.back(), "7");
}

// One mutable array placed twice is archived once and decoded into a single object, so both slots
// hold the same pointer.
TEST(ArchiverTest, SharedObjectsStayShared) {
  auto shared = MutableArray::create({str("x")});
  auto data = archive(Array::create({shared, shared}));
  auto back = cast<Array>(unarchivedObjectOfClasses(valueClasses(), *data));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->objectAtIndex(0), back->objectAtIndex(1));
}

TEST(ArchiverTest, RecordClassesThroughTheirMethods) {
  auto s = std::make_shared<Session>();
  s->name = str("main");
  s->count = -42;
  s->enabled = true;
  s->ratio = 0.75;
  s->tags = Array::create({str("a"), str("b")});
  s->child = std::make_shared<Session>();
  s->child->name = str("child");
  s->note = str("dollar key");
  auto data = archive(s);
  Ref<Error> error;
  // Only Session is allowed at the top, yet its strings, tags and child still decode because the
  // record's own decode calls name their classes.
  auto back = cast<Session>(unarchivedObjectOfClasses({&Session::classObject()}, *data, &error));
  ASSERT_TRUE(back) << (error ? error->description() : "");
  EXPECT_EQ(back->name->utf8(), "main");
  EXPECT_EQ(back->count, -42);
  EXPECT_TRUE(back->enabled);
  EXPECT_EQ(back->ratio, 0.75);
  EXPECT_TRUE(back->tags->isEqual(*s->tags));
  ASSERT_TRUE(back->child);
  EXPECT_EQ(back->child->name->utf8(), "child");
  EXPECT_FALSE(back->child->child);
  EXPECT_EQ(back->note->utf8(), "dollar key");
}

TEST(ArchiverTest, ClassesOutsideTheAllowListAreNeverMade) {
  auto s = std::make_shared<Session>();
  s->name = str("x");
  struct Case {
    const char* what;
    Id root;
    std::vector<const Class*> allowed;
  };
  // Each case must fail with NSCocoaErrorDomain code 4864 and "unexpected class"; the checks cover
  // contents as well as the root, so String elements fail when only Array is listed and an empty
  // list rejects even a String.
  const Case cases[] = {
      {"record not allowed", s, {&Dictionary::classObject(), &String::classObject()}},
      {"record inside an allowed array", Array::create({s}), {&Array::classObject()}},
      {"record inside an allowed dictionary",
       Dictionary::create({{"k", s}}),
       {&Dictionary::classObject(), &String::classObject()}},
      {"strings inside an allowed array", Array::create({str("a")}), {&Array::classObject()}},
      {"number where strings are allowed", Array::create({num(1)}), {&Array::classObject(), &String::classObject()}},
      {"mutable array where a string is allowed", MutableArray::create(), {&String::classObject()}},
      {"empty list", str("a"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset per case so a Session built by an earlier case cannot hide one built by this case.
    sessionsDecoded = 0;
    auto data = archive(c.root);
    Ref<Error> error;
    EXPECT_FALSE(unarchivedObjectOfClasses(c.allowed, *data, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), 4864);
    EXPECT_NE(error->localizedDescription().find("unexpected class"), std::string::npos);
    // Zero shows the class was rejected before its initWithCoder: ran.
    EXPECT_EQ(sessionsDecoded, 0);
  }
  // A subclass of an allowed class is allowed; the record's own lists govern its contents.
  EXPECT_TRUE(unarchivedObjectOfClasses({&Array::classObject(), &String::classObject()},
                                        *archive(MutableArray::create({str("a")}))));
  auto tagged = std::make_shared<Session>();
  tagged->tags = Array::create({num(1)});  // the record decodes tags as strings only
  Ref<Error> error;
  // Allowing Number at the top does not help, because the tags decode call admits only Array and
  // String; Session's error check then returns null.
  EXPECT_FALSE(unarchivedObjectOfClasses({&Session::classObject(), &Number::classObject()}, *archive(tagged), &error));
  ASSERT_TRUE(error);
}

TEST(ArchiverTest, ObjectsThatCannotBeArchived) {
  auto cyclic = MutableArray::create();
  cyclic->addObject(cyclic);
  // Each of these roots must fail to archive with code 4866.
  const std::pair<const char*, Id> cases[] = {
      {"no encodeWithCoder:", Array::create({std::make_shared<Opaque>()})},
      {"cycle", cyclic},
      {"invalid UTF-8", str("\xff")},
  };
  for (const auto& [what, root] : cases) {
    Ref<Error> error;
    EXPECT_FALSE(archivedDataWithRootObject(root, &error)) << what;
    ASSERT_TRUE(error) << what;
    EXPECT_EQ(error->code(), 4866) << what;
  }
  // Emptying the array breaks the self-reference so its shared ownership can be released.
  cyclic->removeAllObjects();  // let the cycle go
  Id deep = Array::create();
  // The root ends up with 601 levels of nesting; archiving is expected to refuse it, though only
  // the presence of an error is checked.
  for (int i = 0; i < 600; ++i) deep = Array::create({deep});
  Ref<Error> error;
  EXPECT_FALSE(archivedDataWithRootObject(deep, &error));
  ASSERT_TRUE(error);
}

// Edits a valid archive with libplist and checks that the damage gives an error.
TEST(ArchiverTest, MalformedArchivesGiveErrors) {
  // A small valid archive that holds a dictionary, an array, a string and a number, giving each
  // edit something to damage.
  auto base = archive(Dictionary::create({{"k", Array::create({str("v"), num(3)})}}));
  // Returns the $objects index of the first entry whose class dictionary has the given $classname,
  // or 0 when none matches.
  auto objectIndex = [](plist_t objects, const char* classname) -> uint32_t {
    for (uint32_t i = 0; i < plist_array_get_size(objects); ++i) {
      plist_t o = plist_array_get_item(objects, i);
      if (plist_get_node_type(o) != PLIST_DICT) continue;
      plist_t c = plist_dict_get_item(o, "$class");
      if (!c) continue;
      uint64_t uid = 0;
      plist_get_uid_val(c, &uid);
      if (stringOf(plist_dict_get_item(plist_array_get_item(objects, static_cast<uint32_t>(uid)), "$classname")) ==
          classname)
        return i;
    }
    return 0;
  };
  std::vector<std::pair<const char*, std::function<void(plist_t)>>> edits = {
      {"wrong archiver", [](plist_t r) { plist_dict_set_item(r, "$archiver", plist_new_string("Other")); }},
      {"wrong version", [](plist_t r) { plist_dict_set_item(r, "$version", plist_new_uint(7)); }},
      {"no objects", [](plist_t r) { plist_dict_remove_item(r, "$objects"); }},
      {"root out of range",
       [](plist_t r) { plist_dict_set_item(plist_dict_get_item(r, "$top"), "root", plist_new_uid(999999)); }},
      {"root not a reference",
       [](plist_t r) { plist_dict_set_item(plist_dict_get_item(r, "$top"), "root", plist_new_string("x")); }},
      {"cycle",
       [&](plist_t r) {
         plist_t objects = plist_dict_get_item(r, "$objects");
         // Points the array's first element back at the array itself, forming a reference cycle.
         uint32_t array = objectIndex(objects, "NSArray");
         plist_t items = plist_dict_get_item(plist_array_get_item(objects, array), "NS.objects");
         plist_array_set_item(items, plist_new_uid(array), 0);
       }},
      {"unknown class",
       [&](plist_t r) {
         plist_t objects = plist_dict_get_item(r, "$objects");
         plist_t o = plist_array_get_item(objects, objectIndex(objects, "NSArray"));
         uint64_t uid = 0;
         plist_get_uid_val(plist_dict_get_item(o, "$class"), &uid);
         // Renames the array's class dictionary so the class can no longer be found by name.
         plist_dict_set_item(plist_array_get_item(objects, static_cast<uint32_t>(uid)), "$classname",
                             plist_new_string("NoSuchClass"));
       }},
      {"class reference to a string",
       [&](plist_t r) {
         plist_t objects = plist_dict_get_item(r, "$objects");
         // UID 0 points at the "$null" string, not at a class dictionary.
         plist_dict_set_item(plist_array_get_item(objects, objectIndex(objects, "NSArray")), "$class",
                             plist_new_uid(0));
       }},
      {"unpaired dictionary",
       [&](plist_t r) {
         plist_t objects = plist_dict_get_item(r, "$objects");
         // Empties NS.keys while NS.objects still holds one value, so keys and values no longer
         // pair up.
         plist_dict_set_item(plist_array_get_item(objects, objectIndex(objects, "NSDictionary")), "NS.keys",
                             plist_new_array());
       }},
      {"nil in an array",
       [&](plist_t r) {
         plist_t objects = plist_dict_get_item(r, "$objects");
         plist_t items =
             plist_dict_get_item(plist_array_get_item(objects, objectIndex(objects, "NSArray")), "NS.objects");
         // UID 0 is the nil reference, which an array element may not be.
         plist_array_set_item(items, plist_new_uid(0), 0);
       }},
  };
  for (const auto& [what, edit] : edits) {
    SCOPED_TRACE(what);
    // Each edit starts from a fresh parse of the base archive, so edits never build on one
    // another.
    Plist p(*base);
    edit(p.node);
    Ref<Error> error;
    // The edited tree is written back to binary bytes before decoding, so the bytes parser sees
    // the damage.
    EXPECT_FALSE(unarchivedObjectOfClasses(valueClasses(), *p.bytes(), &error));
    ASSERT_TRUE(error);
    // Every edit, whether to the layout or to the object graph, must report code 4864.
    EXPECT_EQ(error->code(), 4864);
  }
}

TEST(ArchiverTest, DamagedBytesNeverCrash) {
  auto s = std::make_shared<Session>();
  s->name = str("n");
  s->tags = Array::create({str("a"), str("b")});
  auto good = archive(Array::create({s, Dictionary::create({{"k", numd(1.5)}}), Data::fromString("xyz")}));
  std::vector<const Class*> allowed = valueClasses();
  allowed.push_back(&Session::classObject());
  ASSERT_TRUE(unarchivedObjectOfClasses(allowed, *good));
  const auto& bytes = good->bytes();
  // Every proper prefix, from empty to one byte short, must fail with an error and never yield an
  // object.
  for (std::size_t n = 0; n < bytes.size(); ++n) {  // every truncation
    Ref<Error> error;
    // The cast gives the iterator offset a signed type.
    auto cut = Data::create(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n)));
    EXPECT_FALSE(unarchivedObjectOfClasses(allowed, *cut, &error)) << n;
    EXPECT_TRUE(error) << n;
  }
  // Every single-byte change: any outcome but a crash (a change may still leave a valid archive,
  // or one whose root is nil).
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Three masks per byte flip the lowest bit, the highest bit and every bit.
    for (std::uint8_t x : {0x01, 0x80, 0xff}) {
      auto damaged = bytes;
      damaged[i] ^= x;
      // The result is ignored; this loop only requires that decoding returns.
      unarchivedObjectOfClasses(allowed, *Data::create(damaged));
    }
  }
  Ref<Error> error;
  // Bytes that are not a plist at all must also give an error.
  EXPECT_FALSE(unarchivedObjectOfClasses(allowed, *Data::fromString("not an archive at all"), &error));
  EXPECT_TRUE(error);
}

}  // namespace
}  // namespace ns
