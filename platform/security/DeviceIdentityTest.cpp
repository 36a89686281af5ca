// The device identity: made once per device root, issued by that root's own device CA, kept
// where only root reads it, and encrypted content opens with it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/security/Cms.h"
#include "platform/security/DeviceIdentity.h"
#include "platform/security/SecurityStatus.h"

namespace platform::security {
namespace {

TEST(DeviceIdentityTest, EachRootMakesItsOwnIdentityOnceUnderItsOwnAuthority) {
    // Declared outside the block so that the first identity outlives its temporary root and can be
    // compared with the second root's.
    std::optional<TlsIdentity> firstRoot;
    {
        common::testing::TempDeviceRoot root;
        auto made = deviceIdentity();
        ASSERT_TRUE(made) << made.error().description();
        ASSERT_EQ(made->intermediates.size(), 1u);
        const Certificate& authority = made->intermediates.front();
        EXPECT_TRUE(authority.isSelfSignedCertificateAuthority());
        EXPECT_EQ(made->certificate.issuer(), authority.subject());
        EXPECT_FALSE(made->certificate.isCertificateAuthority());
        // Masking leaves one bit to compare, so other usages may be set too; a missing key usage
        // counts as 0 and fails.
        EXPECT_EQ(made->certificate.keyUsage().value_or(0) & kKeyUsageKeyEncipherment, kKeyUsageKeyEncipherment);

        // The second call finds the file and must return the same certificates, not a new pair.
        auto again = deviceIdentity();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->certificate, made->certificate);
        EXPECT_EQ(again->intermediates.front(), authority);
        const common::Bytes content{1, 2, 3};
        // Sealed to the certificate of the first call and opened with the key of the second, which
        // shows that the stored key belongs to the certificate.
        auto sealed = encryptData(content, {made->certificate});
        ASSERT_TRUE(sealed);
        EXPECT_EQ(decryptEnvelopedData(*sealed, again->certificate, again->key).value_or(common::Bytes{}), content);

        struct stat st{};
        ASSERT_EQ(::stat((common::fs::platformStateDir() / "device-identity.plist").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Moved last, because authority refers into made.
        firstRoot = std::move(*made);
    }
    common::testing::TempDeviceRoot otherRoot;
    auto other = deviceIdentity();
    ASSERT_TRUE(other);
    EXPECT_NE(other->certificate, firstRoot->certificate);
    EXPECT_NE(other->intermediates.front(), firstRoot->intermediates.front());
}

// A damaged file must give NotAvailable and stay in place, since a silent replacement would change
// the device's identity.
TEST(DeviceIdentityTest, AnUnreadableIdentityIsNotReplaced) {
    common::testing::TempDeviceRoot root;
    const auto path = common::fs::platformStateDir() / "device-identity.plist";
    // deviceIdentity has not run in this root yet, so the test makes the state folder itself.
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(common::fs::writeFileAtomically(path, std::string_view("not a property list"), 0600));
    auto identity = deviceIdentity();
    ASSERT_FALSE(identity);
    EXPECT_EQ(securityStatusOf(identity.error()), SecurityStatus::NotAvailable);
    // A missing file counts as 0 bytes here, so both removal and replacement by a real identity
    // would show.
    EXPECT_EQ(common::fs::readFile(path).value_or(common::Bytes{}).size(), std::string_view("not a property list").size());
}

}  // namespace
}  // namespace platform::security
