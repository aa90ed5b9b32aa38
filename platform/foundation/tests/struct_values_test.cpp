#include <gtest/gtest.h>

#include "foundation/archiver.h"
#include "foundation/struct_values.h"
#include "foundation/values.h"

namespace {

using namespace ns;

class Frame : public Object {
  NS_OBJECT_DECL(Frame)
 public:
  Point origin;
  Size size;
  EdgeInsets insets;
};
const Class& Frame::classObject() {
  static const Class& cls = []() -> const Class& {
    ClassBuilder<Frame> b("StructFrame", &Object::classObject());
    structProperty(b, "origin", &Frame::origin);
    structProperty(b, "size", &Frame::size);
    structProperty(b, "insets", &Frame::insets);
    return b.build();
  }();
  return cls;
}

TEST(StructValueTest, EachStructureKeepsItsTypeAndText) {
  const struct {
    Ref<StructValue> value;
    const char* type;
    const char* text;
    const char* attributes;
  } cases[] = {
      {StructValue::valueWithPoint({1, 2.5}), "{CGPoint=dd}", "NSPoint: {1, 2.5}", "T{CGPoint=dd},N,V_v"},
      {StructValue::valueWithSize({3, 4}), "{CGSize=dd}", "NSSize: {3, 4}", "T{CGSize=dd},N,V_v"},
      {StructValue::valueWithRect({{1, 2}, {3, 4}}), "{CGRect={CGPoint=dd}{CGSize=dd}}", "NSRect: {{1, 2}, {3, 4}}",
       "T{CGRect={CGPoint=dd}{CGSize=dd}},N,V_v"},
      {StructValue::valueWithEdgeInsets({1, 2, 3, 4}), "{NSEdgeInsets=dddd}", "NSEdgeInsets: {1, 2, 3, 4}",
       "T{NSEdgeInsets=dddd},N,V_v"},
      {StructValue::valueWithRange({0, 5}), "{_NSRange=QQ}", "NSRange: {0, 5}", "T{_NSRange=QQ},N,V_v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(c.value->objCType(), c.type);
    EXPECT_EQ(c.value->description(), c.text);
    EXPECT_EQ(makeAttributes(c.type, "v", false, false, false), c.attributes);
    EXPECT_TRUE(c.value->isKindOfClass(Value::classObject()));
    EXPECT_FALSE(c.value->isKindOfClass(Number::classObject()));
    auto data = archivedDataWithRootObject(c.value);
    ASSERT_TRUE(data);
    Ref<Error> error;
    Id back = unarchivedObjectOfClasses({&Value::classObject()}, *data, &error);
    ASSERT_TRUE(back) << (error ? error->localizedDescription() : "");
    EXPECT_TRUE(back->isEqual(*c.value));
    EXPECT_EQ(back->hash(), c.value->hash());
    // Only where a value is expected.
    EXPECT_FALSE(unarchivedObjectOfClasses({&String::classObject()}, *data, &error));
  }
  // A structure read as another type is the zero structure; equal fields of different types differ.
  EXPECT_EQ(StructValue::valueWithPoint({1, 2})->sizeValue(), Size{});
  EXPECT_FALSE(StructValue::valueWithPoint({3, 4})->isEqual(*StructValue::valueWithSize({3, 4})));
}

TEST(StructValueTest, StructurePropertiesTakeOnlyTheirOwnType) {
  auto frame = std::make_shared<Frame>();
  EXPECT_EQ(Frame::classObject().ownProperty("origin")->attributes, "T{CGPoint=dd},N,V_origin");
  EXPECT_TRUE(Frame::classObject().ownProperty("origin")->isStruct());
  EXPECT_EQ(frame->setValueForKey(StructValue::valueWithPoint({5, 6}), "origin"), nullptr);
  EXPECT_EQ(frame->origin, (Point{5, 6}));
  EXPECT_EQ(frame->setValueForKey(StructValue::valueWithEdgeInsets({1, 2, 3, 4}), "insets"), nullptr);
  EXPECT_EQ(frame->insets, (EdgeInsets{1, 2, 3, 4}));
  for (const Id& wrong : {Id(StructValue::valueWithSize({5, 6})), Id(str("1,2")), Id(num(1)), Id()}) {
    EXPECT_NE(frame->setValueForKey(wrong, "origin"), nullptr);
    EXPECT_EQ(frame->origin, (Point{5, 6}));
  }
  EXPECT_TRUE(frame->valueForKey("size")->isEqual(*StructValue::valueWithSize({0, 0})));
}

}  // namespace
