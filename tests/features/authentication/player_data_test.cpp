/*
 * Runs the player data repository and the cubit above it against a scripted API server, with the
 * stored entry "playerData" as the state that links them. The tests store values and script
 * answers first, then run one asynchronous call, then check the result, the store, the log and the
 * recorded requests. A failed fetch falls back to the stored copy, so what was stored beforehand
 * decides whether a caller gets data or an exception. The remaining tests cover the clean-up: they
 * compare the list of old paths with the folders given to the cubit and delete real files below
 * the temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "authentication_test_fixture.hpp"
#include "features/authentication/data/dtos/player_data_dto.hpp"
#include "melvora_core/failures/exceptions.hpp"

namespace melvora {
namespace {

using testing::FakeApiServer;
namespace fs = std::filesystem;

class PlayerDataTest : public testing::AuthenticationTest {
protected:
    // A valid stored copy for the shop `shopName`.
    void storeCopy(const std::string& shopName) {
        // The key has to be the one the repository reads its copy from; under another key the
        // fallback tests would end in notFound.
        run(common->set("playerData", playerDataAnswer(shopName).toStdString()));
    }
};

TEST_F(PlayerDataTest, FetchedDataIsStoredInItsWrittenFormAndReturned) {
    server->script("GET", "/players/data", {200, playerDataAnswer("Centro")});
    http->setToken("token-1");

    const PlayerData data = run(repository->fetchPlayerData());

    EXPECT_EQ(data.playerId, "42");
    EXPECT_EQ(data.accountId, "acc-1");
    EXPECT_EQ(data.shopName, "Centro");
    // The store holds the DTO's own serialised form and not the bytes of the answer, so the
    // expected text takes the same way through fromJsonText and toJsonText.
    EXPECT_EQ(stored("playerData"),
              PlayerDataDto::fromJsonText(playerDataAnswer("Centro").toStdString()).toJsonText());
    // The comparison above runs both sides through the same writer and would not notice a changed
    // id format. This search pins the id as the quoted string "42".
    EXPECT_NE(stored("playerData")->find(R"("player_id":"42")"), std::string::npos);
    EXPECT_EQ(server->requests().at(0).header("authorization"), QByteArray("Bearer token-1"));
    EXPECT_TRUE(logMessages("INFO", "Error fetching PlayerData").empty());
}

TEST_F(PlayerDataTest, UnreachableApiFallsBackToTheStoredCopyWithOneInfoLine) {
    storeCopy("Stored shop");
    // Wires the objects to a port where no server answers, so the request fails before there is
    // any response to parse.
    wire(closedPort());

    const PlayerData data = run(repository->fetchPlayerData());

    EXPECT_EQ(data.shopName, "Stored shop");
    // Compares the whole list of INFO messages, so a second INFO line of any text would fail the
    // test as well.
    EXPECT_EQ(logMessages("INFO"), std::vector<std::string>{"Error fetching PlayerData"});
}

// The answer has status 200 and is valid JSON, but its player_id is a boolean. The failure
// therefore comes from parsing and not from the transport, and it must still lead to the stored
// copy.
TEST_F(PlayerDataTest, UnreadableAnswerFallsBackToTheStoredCopy) {
    storeCopy("Stored shop");
    server->script("GET", "/players/data", {200, R"({"data":{"player_id":true}})"});

    EXPECT_EQ(run(repository->fetchPlayerData()).shopName, "Stored shop");

    EXPECT_EQ(logMessages("WARNING",
                          "Parsing Exception: It was not possible to GET the player "
                          "data response")
                  .size(),
              1u);
    EXPECT_NE(logText().find("Unexpected JSON value for player data id: true"), std::string::npos);
    EXPECT_EQ(logMessages("INFO", "Error fetching PlayerData").size(), 1u);
    // storeCopy wrote the raw answer text and not the DTO's form, so equality here shows that
    // neither the bad answer nor the fallback wrote to the entry.
    EXPECT_EQ(stored("playerData"), playerDataAnswer("Stored shop").toStdString())
        << "the copy is kept as it was";
}

// With both sources failing, the caller sees the store's error and not the network's.
TEST_F(PlayerDataTest, NoNetworkAndNoCopyReachesTheCallerAsNotFound) {
    wire(closedPort());
    try {
        run(repository->fetchPlayerData());
        // Without this line a call that returns normally would pass, because the checks stand only
        // in the catch block. An exception of another type leaves the test body and fails it too.
        ADD_FAILURE() << "fetched without network or copy";
    } catch (const LocalRequestException& error) {
        EXPECT_EQ(error.issue(), LocalRequestExceptionIssue::notFound);
    }
}

TEST_F(PlayerDataTest, StoredValueThatNoLongerReadsIsDeleted) {
    // Valid JSON whose data holds nothing but a brand_name, which is not enough to read a
    // PlayerData from. The 503 scripted next forces the repository to turn to this value.
    run(common->set("playerData", R"({"data":{"brand_name":"Mercado"}})"));
    server->script("GET", "/players/data", {503, "{}"});

    try {
        run(repository->fetchPlayerData());
        ADD_FAILURE() << "an unreadable copy was returned";
    } catch (const ParsingException& error) {
        EXPECT_EQ(error.message(),
                  "It was not possible to parse the last stored PlayerData. The stored value "
                  "was deleted.");
        // The exception carries the stored text although the entry is deleted, so the unreadable
        // value can still be looked at afterwards.
        EXPECT_EQ(error.responseBody(), R"({"data":{"brand_name":"Mercado"}})");
    }
    EXPECT_FALSE(stored("playerData").has_value());
    // After the deletion the store behaves as if no copy had ever been written.
    EXPECT_THROW(run(repository->getOldPlayerData()), LocalRequestException);

    // The next good answer replaces it cleanly.
    FakeApiServer recovered;
    recovered.script("GET", "/players/data", {200, playerDataAnswer("Centro")});
    // From here on the requests go to the second server, which has no 503 scripted. It is declared
    // in this scope so that it outlives both calls below.
    wire(recovered.baseUrl());
    EXPECT_EQ(run(repository->fetchPlayerData()).shopName, "Centro");
    EXPECT_EQ(run(repository->getOldPlayerData()).shopName, "Centro");
}

TEST_F(PlayerDataTest, InitializeReadsTheOldCopyThenPublishesTheFreshData) {
    storeCopy("Old shop");
    // A stored token is a precondition of initialize; without one it throws before sending any
    // request.
    run(common->set("token", jwt("zone-17")));
    server->script("POST", "/auth/player", {500, "{}"});
    server->script("GET", "/players/data",
                   {200, playerDataAnswer("New shop", R"(["pause_song"])")});
    // The state before initialize: no data is published, the old copy is not loaded yet, and both
    // permissions read false instead of failing on the empty state.
    EXPECT_FALSE(cubit->isAuthenticated());
    EXPECT_FALSE(cubit->oldPlayerData().has_value());
    EXPECT_FALSE(cubit->canSkip());
    EXPECT_FALSE(cubit->canPause());
    std::vector<std::optional<PlayerData>> published;
    // The callback holds a reference to published, which is declared first and therefore destroyed
    // after the subscription.
    auto subscription = cubit->listen(
        [&published](const std::optional<PlayerData>& state) { published.push_back(state); });

    run(cubit->initialize());
    // Lets work still waiting in the event loop run, so that a late second update would be counted
    // below.
    drain();

    ASSERT_TRUE(cubit->oldPlayerData().has_value());
    EXPECT_EQ(cubit->oldPlayerData()->shopName, "Old shop");
    ASSERT_TRUE(cubit->isAuthenticated());
    EXPECT_EQ(cubit->state()->shopName, "New shop");
    // The answer lists only pause_song, so pausing is allowed and skipping is not.
    EXPECT_TRUE(cubit->canPause());
    EXPECT_FALSE(cubit->canSkip());
    // One update means that neither the empty starting state nor the old copy reaches listeners;
    // the old copy is available through oldPlayerData alone.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]->shopName, "New shop");
    // The refresh failed with 500 and was passed over.
    EXPECT_EQ(server->requestsTo("POST", "/auth/player").size(), 1u);
    EXPECT_EQ(server->requestsTo("GET", "/players/data").size(), 1u);
}

TEST_F(PlayerDataTest, InitializeOnAFreshInstallationWithoutDataFailsAsOther) {
    run(common->set("token", jwt("zone-17")));
    // The refresh succeeds here, so the failure below can only come from the player data request,
    // which finds no stored copy to fall back on.
    server->script("POST", "/auth/player", {200, tokenAnswer(jwt("zone-17"))});
    server->script("GET", "/players/data", {500, "{}"});

    try {
        run(cubit->initialize());
        ADD_FAILURE() << "initialized without player data";
    } catch (const AuthenticationException& error) {
        // The cubit reports the failed fetch as its own exception type with the issue other. A
        // missing token gives notFound instead, so callers can tell the two apart.
        EXPECT_EQ(error.issue(), AuthenticationExceptionIssue::other);
        EXPECT_EQ(error.message(), "It was not possible to fetch player data.");
    }
    EXPECT_FALSE(cubit->isAuthenticated());
    EXPECT_FALSE(cubit->oldPlayerData().has_value());
    EXPECT_EQ(logMessages("INFO", "There was no old player data. Maybe fresh installation.").size(),
              1u);
    EXPECT_EQ(logMessages("WARNING", "It was not possible to fetch player data.").size(), 1u);
}

TEST_F(PlayerDataTest, InitializePassesTokenFailuresOnUnchanged) {
    storeCopy("Old shop");

    try {
        run(cubit->initialize());
        ADD_FAILURE() << "initialized without a token";
    } catch (const AuthenticationException& error) {
        EXPECT_EQ(error.issue(), AuthenticationExceptionIssue::notFound);
    }
    // The old copy is read before the token is looked up, so it is present even though initialize
    // failed.
    EXPECT_EQ(cubit->oldPlayerData()->shopName, "Old shop");
    EXPECT_FALSE(cubit->isAuthenticated());
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(PlayerDataTest, LogoutForgetsTheZoneDeletesTheTokenAndShowsThePinPage) {
    const std::string token = jwt("zone-17");
    run(common->set("token", token));
    // A refresh that fails leaves the stored token in use, which is why the helper's token can be
    // compared with this same value at the end.
    server->script("POST", "/auth/player", {500, "{}"});
    server->script("GET", "/players/data", {200, playerDataAnswer("Centro")});
    run(cubit->initialize());
    // Moves away from the start page so that the route check below shows a change made by logout.
    router->go("/player");
    // Stops the test if the login did not happen; otherwise the signed-out checks below would
    // prove nothing.
    ASSERT_TRUE(cubit->isAuthenticated());

    run(cubit->logout());

    EXPECT_FALSE(cubit->isAuthenticated());
    EXPECT_FALSE(cubit->canSkip());
    EXPECT_FALSE(stored("token").has_value());
    EXPECT_EQ(currentRoute(), "/pin");
    EXPECT_EQ(http->token(), token) << "the helper's token is left as it is";
    // Only the token is deleted. The player data copy stays in the store.
    EXPECT_TRUE(stored("playerData").has_value());
}

TEST_F(PlayerDataTest, OldDataPathsInTheirOrder) {
    const std::string sep(1, char(fs::path::preferred_separator));
    // Joins by appending text and not with the path operator, because each tail starts with a
    // slash: on POSIX "base" / "/music" gives "/music", while this gives "base/music". Slashes
    // become the platform's separator.
    const auto join = [&sep](const fs::path& base, const std::string& tail) {
        std::string text = tail;
        for (auto& c : text) {
            if (c == '/') {
                c = sep[0];
            }
        }
        return fs::path(base.string() + text);
    };
    const std::vector<std::string> names = {"/adverts",       "/cache",     "/music",
                                            "/netcache",      "/player.db", "/player.db-shm",
                                            "/player.db-wal", "/auth.token"};
    std::vector<fs::path> expectedBase;
    for (const auto& name : names) {
        expectedBase.push_back(join("base", name));
    }
    EXPECT_EQ(AuthenticationCubit::getBasePathsToDelete("base"), expectedBase);

    const auto paths = cubit->oldDataPaths();
    // Android's folders have no drive on Windows, so they are left out there.
#ifdef _WIN32
    const std::size_t androidPaths = 0;
#else
    const std::size_t androidPaths = 10;
#endif
    // Eight names below the support folder and one cache folder below the library folder make 9,
    // and with the 10 Android entries 19. It has to be an ASSERT because the checks below index up
    // to 18.
    ASSERT_EQ(paths.size(), 9u + androidPaths);
    const fs::path support = directories->supportDirectory();
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(paths[i], join(support, names[i]));
    }
    EXPECT_EQ(paths[8], join(directories->libraryDirectory(), "/Melvora/Melvora Player/qmlcache"));
    // The Android entries are fixed places outside the test's folders. They must not exist on the
    // machine running the tests, as a clean-up over this list would delete them.
    for (std::size_t i = 9; i < paths.size(); ++i) {
        EXPECT_FALSE(paths[i].string().starts_with(tempDir().string())) << paths[i];
        EXPECT_FALSE(fs::exists(paths[i])) << paths[i];
    }
    if (androidPaths > 0) {
        // Indexes 16 to 18 are the last three of the Android entries, which take up 9 to 18.
        EXPECT_EQ(paths[16].filename(), "auth.token");
        EXPECT_EQ(paths[17].filename(), "music");
        EXPECT_EQ(paths[18].filename(), "music");
    }
    for (const auto& path : paths) {
        EXPECT_TRUE(path.is_absolute()) << path;
    }
}

TEST_F(PlayerDataTest, CleanUpNeverTouchesThePlayersOwnBaseFolder) {
    // One arrangement of the two folders. supportOutsideBase says whether old files in the support
    // folder lie outside the base folder and so must still be deleted. In the second layout the
    // old path support/music holds the base folder; in the third, both names mean one folder only
    // once "x/.." and "." are resolved.
    struct Layout {
        const char* name;
        fs::path base;
        fs::path support;
        bool supportOutsideBase;
    };
    // Each below a folder of its own.
    const Layout layouts[] = {
        // Linux: the application-support folder is the base folder.
        {"support folder is the base folder", "Melvora", "Melvora", false},
        {"base folder inside an old music folder", "support/music/Melvora", "support", true},
        {"spelled differently", "Melvora", "x/../Melvora/.", false},
    };
    int index = 0;
    for (const auto& relativeLayout : layouts) {
        SCOPED_TRACE(relativeLayout.name);
        const fs::path root = tempDir() / ("layout-" + std::to_string(index++));
        const Layout layout{relativeLayout.name, root / relativeLayout.base,
                            root / relativeLayout.support, relativeLayout.supportOutsideBase};
        PlatformDirectories platform;
        platform.supportDirectory = layout.support;
        platform.libraryDirectory = layout.support;
        AuthenticationCubit withBase(repository, AvailableDirectories(layout.base, platform));
        // These files carry the very names the clean-up looks for. Where base and support are the
        // same folder, a plain list of old paths would hit most of them.
        const std::vector<fs::path> own = {
            layout.base / "music" / "s1.mp3",
            layout.base / "auth.token",
            layout.base / "player.db",
            layout.base / "downloads" / "songs" / "a.mp3",
            layout.base / "Melvora" / "Melvora Player" / "qmlcache" / "main.qmlc",
        };
        for (const auto& file : own) {
            writeFile(file, "kept");
        }
        const fs::path oldAdverts = layout.support / "adverts" / "a1.mp3";
        if (layout.supportOutsideBase) {
            writeFile(oldAdverts, "old");
        }

        for (const auto& path : withBase.oldDataPaths()) {
            // Resolving both sides first makes different spellings comparable. A path inside the
            // base gives a result such as "music" and the base itself gives ".", both of which
            // fail; support/adverts seen from support/music/Melvora gives "../../adverts" and
            // passes.
            const auto relative =
                fs::weakly_canonical(path).lexically_relative(fs::weakly_canonical(layout.base));
            EXPECT_TRUE(relative.empty() || *relative.begin() == "..") << path;
            // The opposite direction catches a path that contains the base: from support/music to
            // support/music/Melvora the result is "Melvora", so that entry must not be in the
            // list.
            const auto above =
                fs::weakly_canonical(layout.base).lexically_relative(fs::weakly_canonical(path));
            EXPECT_TRUE(above.empty() || *above.begin() == "..") << path << " holds the base";
        }
        run(withBase.deleteOldData());

        for (const auto& file : own) {
            EXPECT_TRUE(fs::exists(file)) << file;
        }
        if (layout.supportOutsideBase) {
            EXPECT_FALSE(fs::exists(oldAdverts)) << "files outside the base folder still go";
        }
    }
}

TEST_F(PlayerDataTest, DeleteOldDataRemovesTheEarlierPlayersFilesOnly) {
    const fs::path support = directories->supportDirectory();
    writeFile(support / "adverts" / "a1.mp3", "advert");
    // The nested folder checks that directories are removed with everything below them.
    writeFile(support / "music" / "deep" / "s1.mp3", "song");
    writeFile(support / "player.db", "db");
    writeFile(support / "player.db-wal", "wal");
    writeFile(support / "auth.token", "old-token");
    writeFile(support / "Melvora" / "Melvora Player" / "qmlcache" / "main.qmlc", "cache");
    // Sits beside the qmlcache folder and shares its name with an old file, yet must survive: of
    // this folder only qmlcache is old data.
    writeFile(support / "Melvora" / "Melvora Player" / "auth.token", "kept");
    writeFile(support / "notes.txt", "kept");

    run(cubit->deleteOldData());
    run(cubit->deleteOldData());  // nothing left to do

    for (const char* gone : {"adverts", "music", "player.db", "player.db-wal", "auth.token"}) {
        EXPECT_FALSE(fs::exists(support / gone)) << gone;
    }
    EXPECT_FALSE(fs::exists(support / "Melvora" / "Melvora Player" / "qmlcache"));
    EXPECT_TRUE(fs::exists(support / "Melvora" / "Melvora Player" / "auth.token"));
    EXPECT_TRUE(fs::exists(support / "notes.txt"));
    // The second run found all the paths gone already, so missing files must not be logged as
    // problems.
    EXPECT_TRUE(logMessages("WARNING").empty());
    EXPECT_TRUE(logMessages("ERROR").empty());
}

TEST_F(PlayerDataTest, UnknownPlatformFoldersGiveNoPathsToDelete) {
    PlatformDirectories unknown;  // every folder empty: the platform named none
    AuthenticationCubit withoutFolders(repository, AvailableDirectories(tempDir(), unknown));

    // Entries built on an empty folder have to be dropped. Joining an empty base with "/music"
    // would otherwise name "/music" at the root of the file system.
    const auto paths = withoutFolders.oldDataPaths();

#ifdef _WIN32
    // The Android folders have no drive: they would be resolved on the current drive.
    EXPECT_TRUE(paths.empty());
#else
    ASSERT_EQ(paths.size(), 10u) << "only the Android entries";
    for (const auto& path : paths) {
        // The generic form uses forward slashes, which the prefixes below rely on.
        const std::string text = path.generic_string();
        EXPECT_TRUE(text.starts_with("/data/") || text.starts_with("/storage/")) << text;
    }
#endif
}

}  // namespace
}  // namespace melvora
