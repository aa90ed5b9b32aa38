// One column of a record class's table: its field-type code, column name and the accessor
// selectors of the property it stores.
#pragma once

#include <cstdint>
#include <string>

// Field-type codes: how a property is written to and read from its column.
enum TVK_FieldType : std::uint64_t {
  TVK_FieldString = 0,             // TEXT
  TVK_FieldInteger = 1,            // INTERGER (every integer scalar)
  TVK_FieldBool = 2,               // INTERGER (C++ bool, encoding B)
  TVK_FieldDouble = 3,             // DOUBLE
  TVK_FieldFloat = 4,              // DOUBLE
  TVK_FieldChar = 5,               // NVARCHAR (char and BOOL, encoding c / C)
  TVK_FieldNumber = 6,             // DOUBLE (NSNumber)
  TVK_FieldData = 7,               // BLOB
  TVK_FieldDate = 8,               // DOUBLE, seconds since 1970
  TVK_FieldArray = 9,              // BLOB, keyed archive
  TVK_FieldDictionary = 10,        // BLOB, keyed archive
  TVK_FieldMutableArray = 11,      // BLOB, keyed archive
  TVK_FieldMutableDictionary = 12  // BLOB, keyed archive
};

class TVK_PropertyInfo {
 public:
  // initWithType:propertyName:name: — the setter and getter come from the property name, the
  // column name may carry a sub-model prefix ("car$name").
  TVK_PropertyInfo(std::uint64_t type, const std::string& propertyName, std::string name);

  std::uint64_t type() const { return type_; }
  const std::string& name() const { return name_; }
  // "set" + the property name with its first character upper-cased + ":"; a one-character name is
  // upper-cased whole.
  const std::string& setter() const { return setter_; }
  // The property name itself.
  const std::string& getter() const { return getter_; }

 private:
  std::uint64_t type_;
  std::string name_;
  std::string setter_;
  std::string getter_;
};
