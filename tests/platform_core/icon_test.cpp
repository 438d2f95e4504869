/*
 * Loads desktop-entry fixtures through GetDiskObject and checks the tool types that FindToolType
 * then finds in them. An object that loads is released with FreeDiskObject once its strings have
 * been compared, since they are reached through that object. Files that cannot serve as an icon
 * must give null.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/icon/icon.h"

namespace {
const std::string fixtures = FIXTURES_DIR;

// Copies the strings up to the null pointer that ends the array, so the result stays usable apart
// from the object.
std::vector<std::string> toolTypes(const DiskObject* object) {
    std::vector<std::string> all;
    for (char** t = object->do_ToolTypes; *t; ++t) all.push_back(*t);
    return all;
}

TEST(Icon, ReadsToolTypesOfTheDesktopEntryGroup) {
    DiskObject* object = GetDiskObject((fixtures + "/program").c_str());
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(toolTypes(object),
              (std::vector<std::string>{"WIDTH=800", "HEIGHT=600", "FULLSCREEN=NO", "backdrop", "TEXT=a;b c"}));
    char** types = object->do_ToolTypes;
    EXPECT_STREQ(FindToolType(types, "WIDTH"), "800");
    EXPECT_STREQ(FindToolType(types, "FULLSCREEN"), "NO");
    // A bare name gives an empty string, not null, which keeps "present without a value" apart
    // from "absent".
    EXPECT_STREQ(FindToolType(types, "BACKDROP"), "") << "bare names match without regard to case";
    EXPECT_STREQ(FindToolType(types, "height"), "600");
    // Whole names must match: "WIDT" is a prefix of WIDTH and "WIDTHX" an extension of it, and
    // neither may find it.
    EXPECT_EQ(FindToolType(types, "WIDT"), nullptr);
    EXPECT_EQ(FindToolType(types, "WIDTHX"), nullptr);
    EXPECT_EQ(FindToolType(types, "X"), nullptr);
    FreeDiskObject(object);

    DiskObject* same = GetDiskObject((fixtures + "/program.desktop").c_str());
    ASSERT_NE(same, nullptr) << "a name ending in .desktop is taken as it is";
    FreeDiskObject(same);
}

TEST(Icon, BadFilesGiveNoIconOrSkipBadLines) {
    EXPECT_EQ(GetDiskObject((fixtures + "/missing").c_str()), nullptr);
    EXPECT_EQ(GetDiskObject((fixtures + "/no_group").c_str()), nullptr);
    EXPECT_EQ(GetDiskObject((fixtures + "/nul_byte").c_str()), nullptr);
    EXPECT_EQ(GetDiskObject(fixtures.c_str()), nullptr) << "a folder";
    EXPECT_EQ(GetDiskObject(""), nullptr);

    DiskObject* malformed = GetDiskObject((fixtures + "/malformed").c_str());
    ASSERT_NE(malformed, nullptr);
    EXPECT_STREQ(FindToolType(malformed->do_ToolTypes, "X"), "30") << "the last occurrence counts";
    FreeDiskObject(malformed);

    DiskObject* plain = GetDiskObject((fixtures + "/no_tooltypes").c_str());
    ASSERT_NE(plain, nullptr);
    // An icon without tool types still has an array, holding just the ending null, so loops over
    // it need no special case.
    EXPECT_EQ(plain->do_ToolTypes[0], nullptr);
    EXPECT_EQ(FindToolType(plain->do_ToolTypes, "X"), nullptr);
    FreeDiskObject(plain);
    EXPECT_EQ(FindToolType(nullptr, "X"), nullptr);
}
}
