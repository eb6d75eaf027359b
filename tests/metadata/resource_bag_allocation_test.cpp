// IDSMResourceBag when the C++ allocations fail (the strings and the byte
// array of a resource, the list's own entry), one at a time, through the
// allocation injector that replaces operator new for this program: a failed
// append leaves the bag as it was, with no half-made resource and the count
// unchanged. The COM allocators' failures are tested in metadata_tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/metadata/test_bags.h"
#include "tests/opus/alloc_injector.h"

namespace {

// Longer than any string kept inside its object, so each copy allocates.
const wchar_t kName[] = L"a resource name long enough to be allocated";
const wchar_t kDescription[] = L"a description long enough to be allocated too";
const wchar_t kMime[] = L"application/x-resource-allocation-test";

TEST(ResourceBagAllocation, AFailedAppendLeavesTheBagAsItWas)
{
    CTestBags *object = new CTestBags;
    CComPtr<IDSMResourceBag> bag;
    ASSERT_EQ(S_OK, object->QueryInterface(IID_IDSMResourceBag, bag.ppv()));
    const std::vector<BYTE> bytes(300, 0x5a);
    ASSERT_EQ(S_OK, bag->AppendResource(L"first", L"kept", L"text/plain", bytes.data(), 3, 7));

    long failures = 0;
    for (long succeeding = 0;; ++succeeding) {
        SCOPED_TRACE(succeeding);
        alloc_injector::MarkCountedThread();
        alloc_injector::Arm(succeeding);
        const HRESULT hr =
            bag->AppendResource(kName, kDescription, kMime, bytes.data(), static_cast<DWORD>(bytes.size()), 9);
        const bool failed = alloc_injector::Failed();
        alloc_injector::Disarm();
        alloc_injector::UnmarkCountedThread();
        if (!failed) {
            ASSERT_EQ(S_OK, hr);
            break;
        }
        ++failures;
        EXPECT_EQ(E_OUTOFMEMORY, hr);
        ASSERT_EQ(1u, bag->GetResourceCount());
        ASSERT_EQ(1u, object->Resources().size());
        const CDSMResource &kept = object->Resources()[0];
        EXPECT_EQ(L"first", kept.name);
        EXPECT_EQ(L"kept", kept.description);
        EXPECT_EQ(std::vector<BYTE>(3, 0x5a), kept.data);
        EXPECT_EQ(7u, kept.tag);
    }
    // The entry, the default MIME type, the three strings and the data at least.
    EXPECT_GE(failures, 5);
    ASSERT_EQ(2u, bag->GetResourceCount());
    EXPECT_EQ(kName, object->Resources()[1].name);
    EXPECT_EQ(bytes, object->Resources()[1].data);
}

}  // namespace
