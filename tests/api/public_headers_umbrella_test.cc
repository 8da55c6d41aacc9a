// A host translation unit that includes only the umbrella header: every identifier is
// distinct, and the export is declared with the type a host looks it up as.
#include <lumivex/lumivex.h>

#include <type_traits>

#include <gtest/gtest.h>

namespace {

static_assert(std::is_same<decltype(&DllGetClassObject), PFN_DllGetClassObject>::value,
              "DllGetClassObject has the type hosts look it up as");

TEST(PublicHeadersTest, EveryIdentifierIsDistinct) {
  struct Named {
    const char* name;
    const GUID* guid;
  };
  const Named kAll[] = {
      {"IID_IUnknown", &IID_IUnknown},
      {"IID_IClassFactory", &IID_IClassFactory},
      {"IID_ICaptureStreamEx", &IID_ICaptureStreamEx},
      {"IID_ICaptureStreamControl", &IID_ICaptureStreamControl},
      {"IID_ICaptureStreamProperty", &IID_ICaptureStreamProperty},
      {"IID_ICaptureFilterEx", &IID_ICaptureFilterEx},
      {"IID_ICaptureStreamOwner", &IID_ICaptureStreamOwner},
      {"IID_IColorConverterFilter", &IID_IColorConverterFilter},
      {"IID_ILumivex", &IID_ILumivex},
      {"IID_ILumivexCallback", &IID_ILumivexCallback},
      {"IID_ILumivexShowCallback", &IID_ILumivexShowCallback},
      {"IID_ILumivexOrigCallback", &IID_ILumivexOrigCallback},
      {"IID_ILumivexOwn", &IID_ILumivexOwn},
      {"IID_ICaptureCamera", &IID_ICaptureCamera},
      {"CLSID_Lumivex", &CLSID_Lumivex},
      {"CLSID_CaptureCamera", &CLSID_CaptureCamera},
  };
  for (const Named& a : kAll) {
    for (const Named& b : kAll) {
      if (&a == &b) continue;
      EXPECT_FALSE(IsEqualGUID(*a.guid, *b.guid)) << a.name << " = " << b.name;
    }
  }
}

}  // namespace
