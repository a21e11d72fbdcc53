// The file's name as the status row and the progress row show it.

#include <gtest/gtest.h>

#include "lines/shown_name.hpp"

namespace {

struct ShownNameCase {
    const char* given;
    const char* shown;
};

TEST(ShownName, Table) {
    for (const ShownNameCase& c : {ShownNameCase{"C:\\DOCS\\Read.Me", "READ.ME"}, ShownNameCase{"readme.txt", "README.TXT"},
                                   ShownNameCase{"C:notes.txt", "C:NOTES.TXT"}, ShownNameCase{"..\\a\\b.txt", "B.TXT"},
                                   ShownNameCase{"docs/a.txt", "DOCS/A.TXT"}, ShownNameCase{"trail\\", ""},
                                   ShownNameCase{"\xe9t\xe9-1.txt", "\xe9T\xe9-1.TXT"}}) {
        EXPECT_EQ(ShownFileName(c.given), c.shown) << c.given;
    }
}

}  // namespace
