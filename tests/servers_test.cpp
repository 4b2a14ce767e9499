/*
 * Drives the server list dialog and the Server dialog it opens through a recording screen, with
 * scripted user actions in place of a person. A test fills the linked list in settings, registers
 * what the user will do in the Server dialog, and then runs the list dialog, whose own script
 * opens the other one. The scripts must be registered before the run, since they are played while
 * the dialogs are open. Checks look at two orders that differ: the rows, sorted when the dialog
 * opens, and the linked list, which keeps its own order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings.h"
#include "tests/support/dialog_user.h"
#include "tests/support/recording_screen.h"
#include "ui/dlgids.h"
#include "ui/servers.h"

namespace {

class ServersTest : public ::testing::Test {
  protected:
    void SetUp() override { useRecordingScreen(); }
    void TearDown() override { clearSettings(settings); }

    // Entries in list order; the first argument ends up first.
    void addEntries(std::initializer_list<const char*> baseUrls) {
        // Starts a chain of its own and makes its first entry the head, so it must be called on an
        // empty list; entries already there would be cut off. The entries come from new and belong
        // to settings from then on, which TearDown clears.
        ServerEntry* last = nullptr;
        for (const char* url : baseUrls) {
            auto* entry = new ServerEntry{};
            entry->baseUrl = url;
            entry->user = std::string("user of ") + url;
            entry->password = "pw";
            entry->prev = last;
            if (last != nullptr)
                last->next = entry;
            else
                settings.servers = entry;
            last = entry;
        }
    }

    // Walks the list forwards and checks each back link on the way, so a test that compares the
    // order also proves that inserting or deleting an entry kept both directions in step.
    std::vector<std::string> listOrder() const {
        std::vector<std::string> urls;
        const ServerEntry* prev = nullptr;
        for (const ServerEntry* e = settings.servers; e != nullptr; e = e->next) {
            EXPECT_EQ(e->prev, prev) << e->baseUrl;
            urls.push_back(e->baseUrl);
            prev = e;
        }
        return urls;
    }

    // Runs the list dialog; `act` is what the user does before Close.
    void run(const std::function<void()>& act) {
        // The script takes its own copy of `act`, so what is registered does not depend on the
        // caller's function object. The click on Close comes last because the dialog call returns
        // only when the dialog has ended.
        whenDialogOpens(IDD_SERVERLIST, [act] {
            act();
            userClick(IDD_SERVERLIST, DID_CANCEL);
        });
        runServerListDialog(ID_MAINWND, settings);
        EXPECT_TRUE(recordingScreen().dialogs[IDD_SERVERLIST].ended);
    }

    // What the user does in the Server dialog the next time it opens.
    static void inServerDialog(const std::function<void()>& act) {
        whenDialogOpens(IDD_SERVER, act);
    }

    static void fillServer(const char* url, const char* user, const char* password) {
        userType(IDD_SERVER, ID_BASEURL, url);
        userType(IDD_SERVER, ID_USER, user);
        userType(IDD_SERVER, ID_PASSWORD, password);
    }

    // The recorded controls outlive the dialog, so tests may also read the rows after run has
    // returned.
    static RecordedControl& list() { return recorded(IDD_SERVERLIST, ID_SERVER_LIST); }
    // Change and Delete must agree at any moment, so the state of one answers for both.
    static bool entryButtonsEnabled() {
        bool change = recorded(IDD_SERVERLIST, ID_SERVER_CHANGE).enabled;
        EXPECT_EQ(change, recorded(IDD_SERVERLIST, ID_SERVER_DELETE).enabled);
        return change;
    }

    Settings settings{};
};

TEST_F(ServersTest, AnEmptyListOffersOnlyCloseNewAndHelp) {
    run([] {
        EXPECT_TRUE(list().items.empty());
        EXPECT_FALSE(entryButtonsEnabled());
        EXPECT_TRUE(recorded(IDD_SERVERLIST, ID_SERVER_NEW).enabled);
        EXPECT_TRUE(recorded(IDD_SERVERLIST, DID_CANCEL).enabled);
    });
}

TEST_F(ServersTest, RowsAreSortedAndCarryTheirEntries) {
    addEntries({"http://m/", "http://b/", "http://z/"});
    run([this] {
        EXPECT_EQ(list().items, (std::vector<std::string>{"http://b/", "http://m/", "http://z/"}));
        for (std::size_t row = 0; row < list().items.size(); ++row) {
            // The row's handle is the address of its entry. That ties a sorted row to its place in
            // the unsorted list, so Change and Delete need not search by URL.
            auto* entry = reinterpret_cast<ServerEntry*>(list().handles[row]);
            EXPECT_EQ(entry->baseUrl, list().items[row]);
        }
        EXPECT_EQ(list().selection, 0);
        EXPECT_TRUE(entryButtonsEnabled());
    });
    // Sorting touches the rows only; the linked list keeps the order in which it was filled.
    EXPECT_EQ(listOrder(), (std::vector<std::string>{"http://m/", "http://b/", "http://z/"}));
}

TEST_F(ServersTest, NewThenCancelChangesNothing) {
    addEntries({"http://a/"});
    inServerDialog([] {
        fillServer("http://new/", "u", "p");
        userClick(IDD_SERVER, DID_CANCEL);
    });
    run([] { userClick(IDD_SERVERLIST, ID_SERVER_NEW); });
    EXPECT_EQ(listOrder(), (std::vector<std::string>{"http://a/"}));
    EXPECT_EQ(list().items, (std::vector<std::string>{"http://a/"}));
}

TEST_F(ServersTest, NewThenOkGoesFirstInTheListAndToItsSortedRow) {
    addEntries({"http://a/", "http://c/"});
    inServerDialog([] {
        // A new entry opens with empty fields, so OK must start out disabled.
        EXPECT_FALSE(recorded(IDD_SERVER, DID_OK).enabled);
        fillServer("http://b/", "bob", "secret");
        userClick(IDD_SERVER, DID_OK);
    });
    run([] {
        userClick(IDD_SERVERLIST, ID_SERVER_NEW);
        EXPECT_EQ(list().items, (std::vector<std::string>{"http://a/", "http://b/", "http://c/"}));
        EXPECT_EQ(list().selection, 0); // the new row is not selected
        EXPECT_TRUE(entryButtonsEnabled());
    });
    // The entry became the head of the list although its row is the second one, between a and c.
    EXPECT_EQ(listOrder(), (std::vector<std::string>{"http://b/", "http://a/", "http://c/"}));
    EXPECT_EQ(settings.servers->user, "bob");
    EXPECT_EQ(settings.servers->password, "secret");
}

TEST_F(ServersTest, TheFirstNewEntryEnablesChangeAndDelete) {
    inServerDialog([] {
        fillServer("http://only/", "u", "p");
        // Enter in a field acts as OK once all three fields hold text.
        userPressEnter(IDD_SERVER, ID_PASSWORD);
    });
    run([] {
        userClick(IDD_SERVERLIST, ID_SERVER_NEW);
        EXPECT_TRUE(entryButtonsEnabled());
    });
    EXPECT_EQ(listOrder(), (std::vector<std::string>{"http://only/"}));
}

TEST_F(ServersTest, OkIsEnabledExactlyWhileAllThreeFieldsHoldText) {
    addEntries({"http://a/"});
    inServerDialog([] {
        EXPECT_TRUE(recorded(IDD_SERVER, DID_OK).enabled);
        for (std::uint32_t field : {ID_BASEURL, ID_USER, ID_PASSWORD}) {
            SCOPED_TRACE(field);
            // Kept as a copy because the next line empties the recorded field; typing it back
            // restores the state for the next round, so each field is tested with the other two
            // filled.
            std::string kept = recorded(IDD_SERVER, field).text;
            userType(IDD_SERVER, field, "");
            EXPECT_FALSE(recorded(IDD_SERVER, DID_OK).enabled);
            // Enter presses OK, which an empty field refuses, as it does a
            // view that sends OK while the button is disabled.
            userPressEnter(IDD_SERVER, field);
            EXPECT_FALSE(recordingScreen().dialogs[IDD_SERVER].ended);
            userType(IDD_SERVER, field, kept);
            EXPECT_TRUE(recorded(IDD_SERVER, DID_OK).enabled);
        }
        userClick(IDD_SERVER, DID_CANCEL);
    });
    run([] { userClick(IDD_SERVERLIST, ID_SERVER_CHANGE); });
}

TEST_F(ServersTest, ServerFieldsShowTheEntryWithinTheirLimits) {
    addEntries({"http://a/"});
    inServerDialog([] {
        struct Field {
            std::uint32_t id;
            const char* text;
            std::size_t limit;
        };
        const Field fields[] = {{ID_BASEURL, "http://a/", 500},
                                {ID_USER, "user of http://a/", 50},
                                {ID_PASSWORD, "pw", 30}};
        // The text comes from addEntries, and the limits are the lengths the dialog must set on
        // its fields: 500, 50 and 30 characters.
        for (const Field& f : fields) {
            SCOPED_TRACE(f.id);
            EXPECT_EQ(recorded(IDD_SERVER, f.id).text, f.text);
            EXPECT_EQ(recorded(IDD_SERVER, f.id).textLimit, f.limit);
        }
        EXPECT_NE(recorded(IDD_SERVER, ID_PASSWORD).style & STYLE_PASSWORD, 0u);
        userClick(IDD_SERVER, DID_CANCEL);
    });
    run([] { userClick(IDD_SERVERLIST, ID_SERVER_CHANGE); });
}

TEST_F(ServersTest, ChangeKeepsTheRowInPlaceUntilTheListIsReopened) {
    // The rows are sorted to a, b while the list runs b, a. Changing row 0 to z therefore edits
    // the second entry of the list, and the row stays first, ahead of b, though it no longer sorts
    // there.
    addEntries({"http://b/", "http://a/"});
    inServerDialog([] {
        userType(IDD_SERVER, ID_BASEURL, "http://z/");
        userType(IDD_SERVER, ID_PASSWORD, "new");
        userClick(IDD_SERVER, DID_OK);
    });
    run([] {
        userClick(IDD_SERVERLIST, ID_SERVER_CHANGE); // row 0: http://a/
        EXPECT_EQ(list().items, (std::vector<std::string>{"http://z/", "http://b/"}));
    });
    EXPECT_EQ(listOrder(), (std::vector<std::string>{"http://b/", "http://z/"}));
    EXPECT_EQ(settings.servers->next->password, "new");
    // A second run builds the rows anew from the list, and only then does z move behind b.
    run([] { EXPECT_EQ(list().items, (std::vector<std::string>{"http://b/", "http://z/"})); });
}

TEST_F(ServersTest, ChangeThenCancelLeavesTheEntryAsItWas) {
    addEntries({"http://a/"});
    inServerDialog([] {
        fillServer("http://x/", "x", "x");
        // Escape must drop the typed text just as Cancel does, even from inside a field.
        userPressEscape(IDD_SERVER, ID_BASEURL);
    });
    run([] { userClick(IDD_SERVERLIST, ID_SERVER_CHANGE); });
    EXPECT_EQ(settings.servers->baseUrl, "http://a/");
    EXPECT_EQ(settings.servers->user, "user of http://a/");
    EXPECT_EQ(settings.servers->password, "pw");
}

TEST_F(ServersTest, EnterOnARowEditsThatRowsEntry) {
    addEntries({"http://a/", "http://b/", "http://c/"});
    inServerDialog([] {
        EXPECT_EQ(recorded(IDD_SERVER, ID_BASEURL).text, "http://b/");
        userType(IDD_SERVER, ID_USER, "changed");
        userClick(IDD_SERVER, DID_OK);
    });
    run([] { userActivateRow(IDD_SERVERLIST, ID_SERVER_LIST, 1); });
    // One activation opens the Server dialog exactly once, and for the row given, not for row 0,
    // which is selected at the start.
    EXPECT_EQ(recordingScreen().dialogs[IDD_SERVER].runs, 1);
    EXPECT_EQ(settings.servers->next->user, "changed");
}

TEST_F(ServersTest, DeletingTheOnlyEntryDisablesChangeAndDelete) {
    addEntries({"http://a/"});
    run([] {
        userClick(IDD_SERVERLIST, ID_SERVER_DELETE);
        EXPECT_TRUE(list().items.empty());
        EXPECT_FALSE(entryButtonsEnabled());
    });
    EXPECT_EQ(settings.servers, nullptr);
}

TEST_F(ServersTest, DeletingOneOfSeveralLeavesNoSelectionAndChangeDoesNothing) {
    // The sorted rows are a, b, c while the list runs c, a, b. Deleting row 0 therefore takes out
    // a middle entry, and the later deletion of c takes out the head, so both ways of unlinking
    // are covered.
    addEntries({"http://c/", "http://a/", "http://b/"});
    run([] {
        userClick(IDD_SERVERLIST, ID_SERVER_DELETE); // row 0: http://a/, in the middle
        EXPECT_EQ(list().items, (std::vector<std::string>{"http://b/", "http://c/"}));
        EXPECT_EQ(list().selection, LIT_NONE);
        EXPECT_TRUE(entryButtonsEnabled());
        // With nothing selected both buttons are still enabled, so the clicks do arrive and must
        // be ignored: no Server dialog opens and both rows stay.
        userClick(IDD_SERVERLIST, ID_SERVER_CHANGE);
        userClick(IDD_SERVERLIST, ID_SERVER_DELETE);
        EXPECT_EQ(list().items.size(), 2u);
        userSelectRow(IDD_SERVERLIST, ID_SERVER_LIST, 1);
        userClick(IDD_SERVERLIST, ID_SERVER_DELETE); // http://c/, the head
    });
    EXPECT_EQ(recordingScreen().dialogs[IDD_SERVER].runs, 0);
    // The head must have moved on to b, and b may no longer point back to the deleted entry, which
    // listOrder checks.
    EXPECT_EQ(listOrder(), (std::vector<std::string>{"http://b/"}));
}

TEST_F(ServersTest, HelpShowsEachDialogsPanel) {
    addEntries({"http://a/"});
    inServerDialog([] {
        userClick(IDD_SERVER, ID_SERVER_HELP);
        userClick(IDD_SERVER, DID_CANCEL);
    });
    run([] {
        userClick(IDD_SERVERLIST, ID_SERVERLIST_HELP);
        userClick(IDD_SERVERLIST, ID_SERVER_CHANGE);
    });
    // The order shows which dialog asked: help in the list is clicked before Change opens the
    // Server dialog.
    EXPECT_EQ(recordingScreen().helpPanels,
              (std::vector<std::uint32_t>{HELP_SERVERLIST, HELP_SERVER}));
}

TEST_F(ServersTest, ClosingTheFrameClosesBothDialogsAlike) {
    addEntries({"http://a/"});
    inServerDialog([] {
        fillServer("http://x/", "x", "x");
        userCloseFrame(IDD_SERVER);
    });
    // Registered directly instead of through run, which would end the dialog with a click on
    // Close; here closing the frame has to end it.
    whenDialogOpens(IDD_SERVERLIST, [] {
        userClick(IDD_SERVERLIST, ID_SERVER_CHANGE);
        userCloseFrame(IDD_SERVERLIST);
    });
    runServerListDialog(ID_MAINWND, settings);
    EXPECT_TRUE(recordingScreen().dialogs[IDD_SERVERLIST].ended);
    EXPECT_EQ(settings.servers->baseUrl, "http://a/");
}

} // namespace
