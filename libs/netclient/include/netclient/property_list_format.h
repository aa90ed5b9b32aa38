// Property-list formats, by the platform's numbers: shared by the property-list request and
// response serializers.
#pragma once

namespace netclient {

enum VTPropertyListFormat : unsigned long {
  kVTPropertyListOpenStepFormat = 1,
  kVTPropertyListXMLFormat_v1_0 = 100,
  kVTPropertyListBinaryFormat_v1_0 = 200,
};

}  // namespace netclient
