// DataRecord: collections of records, merging, equality, ordering and description.
#include <cstdio>

#include "foundation/json.h"
#include "datarecord/DataRecord.h"
#include "record_internal.h"

namespace datarecord {

using ns::Id;
using ns::Ref;

namespace {

// Parses with no options and returns whatever JSON value comes out, of any type; callers check the
// type themselves. Only on failure is the caller's error slot filled.
Id parseBytes(std::string_view bytes, Ref<ns::Error>* error) {
  // The parser's own error is what the caller sees here.
  Ref<ns::Error> parseError;
  Id parsed = ns::json::parse(bytes, 0, &parseError);
  if (!parsed) setError(error, parseError);
  return parsed;
}

}  // namespace

// ---- Arrays and dictionaries of records ---------------------------------------------------------

Ref<ns::MutableArray> DataRecord::arrayOfModelsFromDictionaries(const ns::Class& cls, const Id& array,
                                                                Ref<ns::Error>* error) {
  // A null pointer or a null object yields nothing and sets no error.
  if (!array || ns::isNull(array)) return nullptr;
  auto out = ns::MutableArray::create();
  std::vector<Id> items;
  // Array items keep their order. For a dictionary, only its keys are walked, so a dictionary
  // input normally gives an empty array. Any other input gives nothing and sets no error.
  if (const ns::Array* a = asArray(array)) items = a->items();
  else if (const ns::Dictionary* d = asDictionary(array))
    items = d->allKeys();  // enumerating an object yields its keys, which are skipped below
  else return nullptr;
  // Items that are neither dictionaries nor arrays, such as strings, numbers or null, are dropped
  // with no error.
  for (const Id& item : items) {
    if (asDictionary(item)) {
      Ref<ns::Error> inner;
      auto record = initWithDictionary(cls, item, &inner);
      if (!record) {
        if (inner) {
          char position[32];
          // The position is the number of records already in the output, nested arrays flattened
          // in. It can differ from the item's place in the input. For [[{a},{b}], {bad}], the bad
          // item sits at input index 1 but is reported as "[2]".
          std::snprintf(position, sizeof position, "[%lu]", static_cast<unsigned long>(out->count()));
          auto d = ns::cast<DataRecordError>(inner);
          // Only a DataRecordError gains the position in its key path; any other error is passed
          // on unchanged. An inner path "name" becomes "[2].name".
          setError(error, d ? d->errorByPrependingKeyPathComponent(position) : inner);
        }
        // One failing dictionary fails the whole call and discards the records made so far. When
        // the failure set no error, for example a validation hook that answered no, the caller's
        // slot stays untouched.
        return nullptr;
      }
      out->addObject(record);
    } else if (asArray(item)) {
      // A nested array is flattened into this one; when it fails, its error stays and the
      // conversion goes on.
      if (auto nested = arrayOfModelsFromDictionaries(cls, item, error)) out->addObjectsFromArray(*nested);
    }
  }
  // The result is mutable and may be empty, for example when every item was skipped.
  return out;
}

Ref<ns::MutableArray> DataRecord::arrayOfModelsFromData(const ns::Class& cls, const Ref<ns::Data>& data,
                                                        Ref<ns::Error>* error) {
  // Null data is passed on as an empty text, so the parser decides the outcome and the error.
  return arrayOfModelsFromString(cls, data ? data->view() : std::string_view(), error);
}

Ref<ns::MutableArray> DataRecord::arrayOfModelsFromString(const ns::Class& cls, std::string_view text,
                                                          Ref<ns::Error>* error) {
  Id parsed = parseBytes(text, error);
  // Valid JSON that is not an array gives nothing, and no error is set.
  if (!parsed || !dynamic_cast<const ns::Array*>(parsed.get())) return nullptr;
  return arrayOfModelsFromDictionaries(cls, parsed, error);
}

Ref<ns::MutableDictionary> DataRecord::dictionaryOfModelsFromDictionary(const ns::Class& cls, const Id& dictionary,
                                                                        Ref<ns::Error>* error) {
  // A non-dictionary input, null included, gives nothing and sets no error.
  auto* input = dynamic_cast<const ns::Dictionary*>(dictionary.get());
  if (!input) return nullptr;
  auto out = ns::MutableDictionary::create();
  // Each value becomes either a record or an array of records under the same key; a value of any
  // other type fails the whole call.
  for (const auto& [key, value] : input->entries()) {
    Id made;
    if (dynamic_cast<const ns::Dictionary*>(value.get())) {
      made = initWithDictionary(cls, value, error);
      // No partial dictionary is returned. The error comes from initWithDictionary and carries no
      // dictionary key in its path.
      if (!made) return nullptr;
    } else if (dynamic_cast<const ns::Array*>(value.get())) {
      // Nested arrays inside the value are flattened, and error paths carry "[n]" positions but
      // not this dictionary's key.
      made = arrayOfModelsFromDictionaries(cls, value, error);
      if (!made) return nullptr;
    } else {
      setError(error, DataRecordError::errorInvalidDataWithTypeMismatch("Only dictionaries and arrays are supported"));
      return nullptr;
    }
    out->setObject(made, key);
  }
  return out;
}

Ref<ns::MutableDictionary> DataRecord::dictionaryOfModelsFromData(const ns::Class& cls, const Ref<ns::Data>& data,
                                                                  Ref<ns::Error>* error) {
  return dictionaryOfModelsFromString(cls, data ? data->view() : std::string_view(), error);
}

Ref<ns::MutableDictionary> DataRecord::dictionaryOfModelsFromString(const ns::Class& cls, std::string_view text,
                                                                    Ref<ns::Error>* error) {
  Id parsed = parseBytes(text, error);
  // As for arrays, valid JSON that is not an object gives nothing and sets no error.
  if (!parsed || !dynamic_cast<const ns::Dictionary*>(parsed.get())) return nullptr;
  return dictionaryOfModelsFromDictionary(cls, parsed, error);
}

namespace {

// With null names, every property is exported. There is no error output: a non-array input, any
// element that is not a record, or any record whose export comes back empty makes the whole result
// null.
Ref<ns::MutableArray> exportArray(const Id& models, const std::vector<std::string>* names) {
  auto* array = dynamic_cast<const ns::Array*>(models.get());
  if (!array) return nullptr;
  auto out = ns::MutableArray::create();
  for (const Id& item : array->items()) {
    auto* record = dynamic_cast<const DataRecord*>(item.get());
    if (!record) return nullptr;
    auto dict = names ? record->toDictionaryWithKeys(*names) : record->toDictionary();
    if (!dict) return nullptr;
    out->addObject(dict);
  }
  return out;
}

}  // namespace

Ref<ns::MutableArray> DataRecord::arrayOfDictionariesFromModels(const Id& models) {
  return exportArray(models, nullptr);
}

Ref<ns::MutableArray> DataRecord::arrayOfDictionariesFromModels(const Id& models,
                                                                const std::vector<std::string>& propertyNamesToExport) {
  return exportArray(models, &propertyNamesToExport);
}

// Always exports every property; there is no variant filtered by names.
Ref<ns::MutableDictionary> DataRecord::dictionaryOfDictionariesFromModels(const Id& models) {
  auto* dict = dynamic_cast<const ns::Dictionary*>(models.get());
  if (!dict) return nullptr;
  auto out = ns::MutableDictionary::create();
  for (const auto& [key, value] : dict->entries()) {
    auto* record = dynamic_cast<const DataRecord*>(value.get());
    if (!record) return nullptr;
    auto exported = record->toDictionary();
    if (!exported) return nullptr;
    out->setObject(exported, key);
  }
  return out;
}

// ---- Merging ------------------------------------------------------------------------------------

bool DataRecord::mergeFromDictionary(const Id& dictionary, bool useKeyMapping, Ref<ns::Error>* error) {
  auto* dict = dynamic_cast<const ns::Dictionary*>(dictionary.get());
  if (!dict) {
    // Null input and input of the wrong type give different errors.
    setError(error, dictionary ? errorNotADictionary() : DataRecordError::errorInputIsNil());
    return false;
  }
  const ns::Class& cls = objectClass();
  const ClassInfo& info = classInfo(cls);
  // The class's own key mapper is used only when useKeyMapping is set; the global mapper is passed
  // along either way.
  KeyMapping mapping{useKeyMapping ? storedClassKeyMapper(cls, info) : nullptr, currentGlobalKeyMapper()};
  // Validation is off here. Absent or null values are skipped even for required properties, a
  // nested record that fails to build leaves its property as it was, and there is no required-key
  // check and no validation hook. Properties the dictionary does not name keep their values.
  return importDictionary(*this, info, *dict, mapping, false, error);
}

// ---- Identity -----------------------------------------------------------------------------------

namespace {

// Uses the index property resolved at inspection when there is one. Otherwise it looks the name up
// on the record's runtime class. Gives null when there is no index name, no such property or no
// getter.
Id indexValue(const DataRecord& record, const ClassInfo& info) {
  if (!info.indexName) return nullptr;
  if (info.indexProperty) return info.indexProperty->resolved.property->get(record);
  const ns::Property* p = record.objectClass().findProperty(*info.indexName);
  return p && p->get ? p->get(record) : nullptr;
}

// Literal comparison by UTF-16 code units, as the platform compares strings.
int compareUTF16(const std::string& a, const std::string& b) {
  // Decodes one UTF-8 sequence at i and returns it as UTF-16 units. A code point at or above
  // 0x10000 is split: the high surrogate is returned now and the low one is held in `pending` for
  // the next call. For U+1F600, 0xF600 leaves 0xD83D now and 0xDE00 next.
  auto next = [](const std::string& s, std::size_t& i, unsigned& pending) -> unsigned {
    if (pending) {
      unsigned u = pending;
      pending = 0;
      return u;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned cp;
    // The lead byte alone sets the number of continuation bytes. The inner loop stops at the end
    // of the string, so a sequence cut short near the end reads only the bytes that are there.
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    cp = extra == 0 ? c : extra == 1 ? (c & 0x1Fu) : extra == 2 ? (c & 0x0Fu) : (c & 0x07u);
    ++i;
    for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3Fu);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      pending = 0xDC00 + (cp & 0x3FF);
      return 0xD800 + (cp >> 10);
    }
    return cp;
  };
  std::size_t i = 0, j = 0;
  unsigned pa = 0, pb = 0;
  // A held low surrogate counts as remaining text, so the loop goes on until one side has neither
  // bytes nor a pending unit.
  while ((i < a.size() || pa) && (j < b.size() || pb)) {
    unsigned x = next(a, i, pa), y = next(b, j, pb);
    // The first differing unit decides, so supplementary characters (high surrogates 0xD800 to
    // 0xDBFF) sort before U+E000 to U+FFFF. For example, U+1F600 (0xD83D) sorts before U+FF01
    // (0xFF01), although its code point is larger.
    if (x != y) return x < y ? -1 : 1;
  }
  const bool aLeft = i < a.size() || pa, bLeft = j < b.size() || pb;
  // When all shared units match, the shorter text sorts first: "ab" against "abc" gives -1.
  return aLeft == bLeft ? 0 : aLeft ? 1 : -1;
}

}  // namespace

bool DataRecord::isEqual(const ns::Object& other) const {
  // Classes must be identical, so an instance of a subclass never equals an instance of its base
  // class.
  if (&other.objectClass() != &objectClass()) return false;
  const ClassInfo& info = classInfo(objectClass());
  if (!info.indexName) return this == &other;
  // A record whose index is empty is only itself, as its hash is its identity.
  Id mine = indexValue(*this, info);
  Id theirs = indexValue(static_cast<const DataRecord&>(other), info);
  if (!mine || !theirs) return this == &other;
  // Two distinct records with equal index values are equal, however their other properties differ.
  return mine->isEqual(*theirs);
}

std::size_t DataRecord::hash() const {
  const ClassInfo& info = classInfo(objectClass());
  // The hash follows isEqual: the index value's hash when the record has one, otherwise the base
  // object hash.
  if (info.indexName)
    if (Id v = indexValue(*this, info)) return v->hash();
  return Object::hash();
}

// Gives 0 whenever no order can be found: no index, a missing index value on either side, or types
// that fit no branch below.
int DataRecord::compare(const DataRecord& other) const {
  const ClassInfo& info = classInfo(objectClass());
  if (!info.indexName) return 0;
  Id mine = indexValue(*this, info);
  Id theirs = indexValue(other, info);
  if (!mine || !theirs) return 0;
  // Types are tried in a fixed order: numbers, then strings, then dates. Mixed types, such as a
  // number against a string, fall through to a compare: method.
  if (auto a = ns::cast<ns::Number>(mine))
    if (auto b = ns::cast<ns::Number>(theirs)) return a->compare(*b);
  if (auto a = ns::cast<ns::String>(mine))
    if (auto b = ns::cast<ns::String>(theirs)) return compareUTF16(a->utf8(), b->utf8());
  if (auto a = ns::cast<ns::Date>(mine))
    if (auto b = ns::cast<ns::Date>(theirs)) return a->compare(*b);
  if (mine->respondsToSelector("compare:")) {
    Id args[] = {theirs};
    // Only a Number result counts, and its sign is narrowed to -1, 0 or 1. Any other result gives
    // 0.
    if (auto n = ns::cast<ns::Number>(mine->perform("compare:", args)))
      return n->intValue() < 0 ? -1 : n->intValue() > 0;
  }
  return 0;
}

// ---- Description --------------------------------------------------------------------------------

std::string DataRecord::description() const {
  const ns::Class& cls = objectClass();
  const ClassInfo& info = classInfo(cls);
  // The output looks like "<Cls> \n   [name]: value\n</Cls>", with one line per property in class
  // order.
  std::string out = "<" + cls.name() + "> \n";
  for (const auto& d : info.properties) {
    Id value = d->resolved.property->get(*this);
    std::string text = value ? value->description() : std::string("<nil>");
    const bool collection = dynamic_cast<const ns::Array*>(value.get()) ||
                            dynamic_cast<const ns::Dictionary*>(value.get()) ||
                            dynamic_cast<const ns::Set*>(value.get());
    // Only scalar values of standard JSON types are shortened. Collections, values of custom types
    // and nil are shown in full.
    if (d->isStandardJSONType && value && !collection) {
      // Long texts are cut at 59 UTF-16 units (never inside a character).
      std::size_t units = 0, cut = std::string::npos, i = 0;
      while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A four-byte UTF-8 character counts as two UTF-16 units, any shorter one as one. `cut`
        // keeps the byte offset of the first character that would pass 59 units.
        std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        std::size_t width = len == 4 ? 2 : 1;
        if (units + width > 59 && cut == std::string::npos) cut = i;
        units += width;
        i += len;
      }
      // Text is shortened only at 61 units or more. Sixty ASCII characters stay whole, while
      // seventy become the first 59 plus "...".
      if (units >= 61) text = text.substr(0, cut) + "...";
    }
    std::string indented;
    // Every line break in a value's text is followed by three spaces, so multi-line nested
    // descriptions stay indented under their entry.
    for (char c : text) {
      indented += c;
      if (c == '\n') indented += "   ";
    }
    out += "   [" + d->name + "]: " + indented + "\n";
  }
  out += "</" + cls.name() + ">";
  return out;
}

}  // namespace datarecord
