#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/registry.h"
#include "tests/support/test_env.h"

namespace {

TEST(Registry, TypedValuesRoundTrip) {
    ASSERT_TRUE(registryWrite("Software\\T", "s", RegistryValue::text("中文 text")));
    ASSERT_TRUE(registryWrite("Software\\T", "d", RegistryValue::number(0xDEADBEEF)));
    ASSERT_TRUE(registryWrite("Software\\T", "b", RegistryValue::binary(std::string("\x00\x01\xFF", 3))));
    auto s = registryRead("Software\\T", "s");
    auto d = registryRead("software\\t", "D");
    auto b = registryRead("Software\\T", "b");
    ASSERT_TRUE(s && d && b);
    EXPECT_EQ(s->type, RegistryType::String);
    EXPECT_EQ(s->data, "中文 text");
    EXPECT_EQ(d->type, RegistryType::Dword);
    EXPECT_EQ(d->dword, 0xDEADBEEFu);
    EXPECT_EQ(b->data, std::string("\x00\x01\xFF", 3));
    EXPECT_FALSE(registryRead("Software\\T", "missing"));
    EXPECT_FALSE(registryRead("Software\\Missing", "s"));
}

TEST(Registry, WritesCreateEveryKeyOnThePath) {
    ASSERT_TRUE(registryWrite("Software\\A\\B\\C", "v", RegistryValue::text("x")));
    EXPECT_TRUE(registryKeyExists("Software"));
    EXPECT_TRUE(registryKeyExists("Software\\A"));
    EXPECT_TRUE(registryKeyExists("software\\a\\b"));
    EXPECT_TRUE(registryKeyExists("Software\\A\\B\\C\\"));
}

TEST(Registry, DeleteKeyTakesSubKeysButNotLookalikes) {
    ASSERT_TRUE(registryWrite("Software\\Del\\Sub", "v", RegistryValue::text("1")));
    ASSERT_TRUE(registryWrite("Software\\Del", "v", RegistryValue::text("1")));
    ASSERT_TRUE(registryWrite("Software\\Del_x", "v", RegistryValue::text("keep")));
    ASSERT_TRUE(registryWrite("Software\\Del%", "v", RegistryValue::text("keep")));
    ASSERT_TRUE(registryDeleteKey("Software\\Del"));
    EXPECT_FALSE(registryKeyExists("Software\\Del"));
    EXPECT_FALSE(registryRead("Software\\Del\\Sub", "v"));
    EXPECT_EQ(registryRead("Software\\Del_x", "v")->data, "keep");
    EXPECT_EQ(registryRead("Software\\Del%", "v")->data, "keep");
}

TEST(Registry, NamesAreDataNotSql) {
    const std::string evil = "x'); DROP TABLE reg_values; --";
    ASSERT_TRUE(registryWrite("Software\\" + evil, evil, RegistryValue::text(evil)));
    EXPECT_EQ(registryRead("Software\\" + evil, evil)->data, evil);
    ASSERT_TRUE(registryWrite("Software\\Other", "v", RegistryValue::text("still here")));
    EXPECT_EQ(registryRead("Software\\Other", "v")->data, "still here");
}

TEST(Registry, StoreFileIsPrivateAndPathOverridable) {
    testenv::TempDir dir;
    std::string path = (dir / "sub" / "reg.sqlite3").string();
    setenv("KELVO_REGISTRY", path.c_str(), 1);
    ASSERT_TRUE(registryWrite("Software\\P", "v", RegistryValue::text("1")));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A store elsewhere does not see this one.
    setenv("KELVO_REGISTRY", (dir / "other.sqlite3").c_str(), 1);
    EXPECT_FALSE(registryRead("Software\\P", "v"));
    setenv("KELVO_REGISTRY", path.c_str(), 1);
    EXPECT_TRUE(registryRead("Software\\P", "v"));
}

TEST(Registry, UnwritableStoreFailsQuietly) {
    setenv("KELVO_REGISTRY", "/proc/kelvo-no-such/reg.sqlite3", 1);
    EXPECT_FALSE(registryWrite("Software\\P", "v", RegistryValue::text("1")));
    EXPECT_FALSE(registryRead("Software\\P", "v"));
}

TEST(Registry, ExpandEnvironmentReferences) {
    setenv("KELVO_X", "xx", 1);
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"%KELVO_X%/a", "xx/a"}, {"%NOPE_KELVO%", "%NOPE_KELVO%"}, {"50%", "50%"},
        {"%%", "%%"},            {"a%NOPE_KELVO%KELVO_X%", "a%NOPE_KELVOxx"},
    };
    for (const auto& c : cases) EXPECT_EQ(expandEnvironmentReferences(c.in), c.out) << c.in;
}

}  // namespace
