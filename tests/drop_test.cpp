/*
 * Exercises a URL drop in its two stages: the verdict given while dragging, and the drop that puts
 * the URL into the main window's field. A URI list becomes a DragInfo through dragInfoFromUriList,
 * queryUrlDrop answers it with an indicator and an operation, and dropUrl takes the URL from the
 * link or the file. The test files live in a temporary directory made for each test. Tests that
 * call dropUrl first call useRecordingScreen, so that the field text and the alarms can be read
 * back.
 */
#include "ui/drop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/files.h"
#include "tests/support/recording_screen.h"
#include "ui/dlgids.h"

namespace {

class DropTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = makeTempDir("drop");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string write(const std::string& name, const std::string& content) {
        std::filesystem::path path = dir / name;
        std::filesystem::create_directories(path.parent_path());
        writeFile(path, content);
        return path.string();
    }

    // Keeps the low 16 bits of the answer, the DOR_ indicator; the operation sits in the bits
    // above and would spoil a direct comparison.
    static std::uint32_t indicator(const DragInfo& info, bool enabled = true) {
        return static_cast<std::uint32_t>(queryUrlDrop(&info, enabled) & 0xFFFF);
    }

    std::filesystem::path dir;
};

// The kind and number of objects outrank the rest: two objects with a move, or a plain file while
// a job runs, still give DOR_NEVERDROP. For a single URL object, a move or link gives
// DOR_NODROPOP, and a running job gives DOR_NODROP.
TEST_F(DropTest, VerdictFollowsTheRuleInItsOrder) {
    std::string urlFile = "file://" + write("site.txt", "http://example.test/a.html\n");
    std::string plain = "file://" + write("notes.txt", "just some words\n");
    std::string link = "http://example.test/dragged.html";
    std::string httpsFile = "file://" + write("secure.txt", "https://example.test/a.html\n");
    struct Row {
        const char* name;
        std::string list;
        std::uint32_t operation;
        bool enabled;
        std::uint32_t expected;
    };
    const Row rows[] = {
        {"URL file, default operation", urlFile, DO_DEFAULT, true, DOR_DROP},
        {"URL file, copy", urlFile, DO_COPY, true, DOR_DROP},
        {"URL file, move", urlFile, DO_MOVE, true, DOR_NODROPOP},
        {"URL file, link", urlFile, DO_LINK, true, DOR_NODROPOP},
        {"URL file while a job runs", urlFile, DO_DEFAULT, false, DOR_NODROP},
        {"browser link", link, DO_COPY, true, DOR_DROP},
        {"https link", "https://example.test/a.html", DO_COPY, true, DOR_DROP},
        {"https link, scheme in capitals", "HTTPS://example.test/", DO_COPY, true, DOR_DROP},
        {"IPv6 literal link", "http://[::1]:8080/a.html", DO_COPY, true, DOR_DROP},
        {"URL file of an https URL", httpsFile, DO_COPY, true, DOR_DROP},
        {"two objects", urlFile + "\r\n" + link, DO_COPY, true, DOR_NEVERDROP},
        {"two objects, even with move", urlFile + "\r\n" + link, DO_MOVE, true, DOR_NEVERDROP},
        {"plain text file", plain, DO_COPY, true, DOR_NEVERDROP},
        {"plain text file while a job runs", plain, DO_COPY, false, DOR_NEVERDROP},
        {"a directory", "file://" + dir.string(), DO_COPY, true, DOR_NEVERDROP},
        {"another scheme", "ftp://example.test/file", DO_COPY, true, DOR_NEVERDROP},
        {"a file on another host", "file://elsewhere/tmp/x.url", DO_COPY, true, DOR_NEVERDROP},
        {"nothing", "", DO_COPY, true, DOR_NEVERDROP},
        {"comment lines are not items", "# dragged from a browser\r\n" + link + "\r\n", DO_COPY,
         true, DOR_DROP},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DragInfo info = dragInfoFromUriList(row.list, row.operation);
        MsgResult answer = queryUrlDrop(&info, row.enabled);
        EXPECT_EQ(answer & 0xFFFF, row.expected);
        // The upper half is DO_COPY in each row, refused drops and DO_DEFAULT included.
        EXPECT_EQ(answer >> 16, DO_COPY);
    }
    // A null DragInfo gets the answer of a refused object rather than a crash.
    EXPECT_EQ(queryUrlDrop(nullptr, true), (static_cast<MsgResult>(DO_COPY) << 16) | DOR_NEVERDROP);
}

// The content decides, not the extension: two .desktop files get different kinds, and the file "e"
// without an extension counts because its first line is a URL. The key also matches with a suffix,
// as in "URL[$e]=".
TEST_F(DropTest, ShortcutsAreUrlObjectsOnlyWhenTheyHoldALink) {
    struct Row {
        const char* name;
        const char* file;
        std::string content;
        DropKind kind;
        std::string url;
    };
    const Row rows[] = {
        {"internet shortcut", "a.url", "[InternetShortcut]\r\nURL=http://h/x.html\r\n",
         DropKind::UrlObject, "http://h/x.html"},
        {"desktop link", "b.desktop",
         "[Desktop Entry]\nName=Site\nType=Link\nURL[$e]=http://h/y.html\n", DropKind::UrlObject,
         "http://h/y.html"},
        {"desktop application", "c.desktop", "[Desktop Entry]\nType=Application\nExec=true\n",
         DropKind::Other, ""},
        {"shortcut without URL", "d.url", "[InternetShortcut]\n", DropKind::Other, ""},
        {"URL file keeps case, loses CR LF", "e", "HTTP://Host/Path?Q=1\r\nsecond line\n",
         DropKind::UrlObject, "HTTP://Host/Path?Q=1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string path = write(row.file, row.content);
        EXPECT_EQ(classifyLocalFile(path), row.kind);
        // Rows of another kind have no URL to read, so the check ends with their classification.
        if (row.kind != DropKind::UrlObject)
            continue;
        std::string url;
        EXPECT_EQ(readDroppedUrl(DropItem{DropKind::UrlObject, path, {}}, url), DropRead::Url);
        EXPECT_EQ(url, row.url);
    }
}

TEST_F(DropTest, DropFillsTheFieldFromTheFileOrTheLink) {
    useRecordingScreen();
    // Escaped characters in the dragged name and a path far longer than 260.
    std::string deep = std::string(150, 'd') + "/" + std::string(150, 'e') + "/my site.txt";
    write(deep, "http://example.test/deep.html\n");
    // The file on disk has a space in its name where the URI has %20, so the drop finds it only if
    // the name is unescaped. Below the temporary directory the path takes 150 + 1 + 150 + 12 = 313
    // characters.
    std::string uri = "file://" +
                      (dir / (std::string(150, 'd') + "/" + std::string(150, 'e'))).string() +
                      "/my%20site.txt";
    DragInfo info = dragInfoFromUriList(uri + "\r\n", DO_DEFAULT);
    ASSERT_EQ(indicator(info), DOR_DROP);
    dropUrl(info);
    EXPECT_EQ(recorded(ID_MAINWND, ID_URLFIELD).text, "http://example.test/deep.html");

    // A dragged link needs no file: its own text goes into the field and replaces what the
    // previous drop left there.
    dropUrl(dragInfoFromUriList("http://example.test/link.html", DO_COPY));
    EXPECT_EQ(recorded(ID_MAINWND, ID_URLFIELD).text, "http://example.test/link.html");

    dropUrl(dragInfoFromUriList("https://example.test/secure.html", DO_COPY));
    EXPECT_EQ(recorded(ID_MAINWND, ID_URLFIELD).text, "https://example.test/secure.html");
    EXPECT_TRUE(recordingScreen().alarms.empty());
}

TEST_F(DropTest, UnreadableFileSoundsTheAlarmAndAnEmptyOneChangesNothing) {
    useRecordingScreen();
    // The preset text tells a field left alone from one that was cleared.
    recorded(ID_MAINWND, ID_URLFIELD).text = "as typed";

    std::string gone = write("gone.url", "[InternetShortcut]\nURL=http://h/\n");
    // The drag data must be built and accepted while the file still exists; the removal after that
    // makes dropUrl fail at reading.
    DragInfo removed = dragInfoFromUriList("file://" + gone, DO_COPY);
    ASSERT_EQ(indicator(removed), DOR_DROP);
    std::filesystem::remove(gone); // removed between drag and drop
    dropUrl(removed);
    EXPECT_EQ(recordingScreen().alarms, std::vector<std::uint32_t>{WA_NOTE});

    std::string empty = write("empty", "");
    // Built by hand as a UrlObject, so that the empty file reaches the reading step however it
    // would be classified.
    dropUrl(DragInfo{{DropItem{DropKind::UrlObject, empty, {}}}, DO_COPY});
    // Still the one alarm of the removed file; the empty file added none.
    EXPECT_EQ(recordingScreen().alarms.size(), 1u);
    EXPECT_EQ(recorded(ID_MAINWND, ID_URLFIELD).text, "as typed");
}

TEST_F(DropTest, FirstLineIsCutTo500Characters) {
    std::string line = "http://h/" + std::string(600, 'x');
    std::string path = write("long", line + "\n");
    std::string url;
    ASSERT_EQ(readDroppedUrl(DropItem{DropKind::UrlObject, path, {}}, url), DropRead::Url);
    EXPECT_EQ(url, line.substr(0, 500));
}

} // namespace
