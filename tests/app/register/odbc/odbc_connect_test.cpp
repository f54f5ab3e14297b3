// The link's connection string (kept in "ODBCリンク", parsed and built
// again) and the connect, against each outside backend.
#include <cstring>

#include "app/register/odbc/odbc_fixture.h"

#include "app/register/engine/engine_settings.h"
#include "app/register/odbc/outside_link.h"

using namespace varnex::reg;
using varnex_test::OdbcLinkTest;
namespace fs = std::filesystem;

namespace {

const char kBadName[] = "ＯＤＢＣデータソースの接続名が不適切です\nアプリケーションの実行を継続できません";

std::string built(const OdbcConnectParams& p) {
  char out[512];
  EXPECT_EQ(OutsideLink::BuildConnectString(out, p), 0);
  return out;
}

TEST(OdbcConnectString, ParsesAndBuildsTheSameText) {
  CRegCom engine;
  OdbcConnectParams p;
  ASSERT_EQ(engine.Link().ParseConnectString(-1, "DSN=x;UID=u;PWD=p;", &p), 0);
  EXPECT_EQ(p.sourceKind, 0);
  EXPECT_STREQ(p.dsn, "x");
  EXPECT_STREQ(p.uid, "u");
  EXPECT_STREQ(p.pwd, "p");
  EXPECT_EQ(p.trusted, -1);
  EXPECT_EQ(built(p), "DSN=x;UID=u;PWD=p;");

  // A driver name in braces keeps its inner space; no final ";" is needed.
  ASSERT_EQ(engine.Link().ParseConnectString(-1, "DRIVER={SQL Server};DATABASE=shop;Trusted_Connection=yes", &p), 0);
  EXPECT_STREQ(p.driver, "{SQL Server}");
  EXPECT_STREQ(p.database, "shop");
  EXPECT_EQ(p.trusted, 1);
  EXPECT_EQ(p.sourceKind, 1);
  EXPECT_EQ(built(p), "DRIVER={SQL Server};Trusted_Connection=Yes;DATABASE=shop;");

  // A lone leading word is dropped; keys outside the list keep their order
  // and come last; white space inside a value becomes one space.
  ASSERT_EQ(
      engine.Link().ParseConnectString(-1, "lone; Port=5432 ;DRIVER=SQLite3; Timeout = 100 ;sslmode=disable;", &p), 0);
  EXPECT_STREQ(p.driver, "SQLite3");
  EXPECT_STREQ(p.other, "Port=5432;Timeout=100;sslmode=disable;");
  EXPECT_EQ(built(p), "DRIVER=SQLite3;Port=5432;Timeout=100;sslmode=disable;");
  EXPECT_EQ(engine.Link().OdbcState().excel, 0);

  ASSERT_EQ(engine.Link().ParseConnectString(-1, "DRIVER=x;DBQ=C:\\data\\shop.XLSX;", &p), 0);
  EXPECT_EQ(engine.Link().OdbcState().excel, 1);
  ASSERT_EQ(engine.Link().ParseConnectString(-1, "", &p), 0);
  EXPECT_EQ(p.sourceKind, 1);
}

TEST(OdbcConnectString, RefusesMalformedStrings) {
  CRegCom engine;
  OdbcConnectParams p;
  const std::string longValue(256, 'v');
  const std::string longOther = "a=" + std::string(200, 'x') + ";b=" + std::string(60, 'y') + ";";
  const std::string cases[] = {
      "DSN=x;Trusted_Connection=maybe;",  // neither Yes nor No
      "DSN=x=y;",                         // a second "=" inside a value
      "DATA SOURCE NAME=x;",              // a key of two words
      "DSN=" + longValue + ";",           // a value of 256 bytes
      longOther,                          // other pairs reaching 256 bytes
      "=x;",                              // no key at all
  };
  for (const std::string& text : cases) EXPECT_EQ(engine.Link().ParseConnectString(-1, text.c_str(), &p), -1) << text;
  ASSERT_EQ(engine.Link().ParseConnectString(-1, ("DSN=" + std::string(255, 'v')).c_str(), &p), 0);
}

// A value that holds ";" or "}", begins with "{" or has spaces at its ends
// is braced, "}" doubled, so that it stays one value; a braced value is
// taken whole and written back as it came.
TEST(OdbcConnectString, BracesValuesThatWouldEndTheirPair) {
  struct Case {
    const char* pwd;
    const char* written;
  };
  const Case cases[] = {
      {"x;DATABASE=evil", "PWD={x;DATABASE=evil};"},
      {"a}b", "PWD={a}}b};"},
      {"{abc", "PWD={{abc};"},
      {" spaced ", "PWD={ spaced };"},
      {"{a;b}}c}", "PWD={a;b}}c};"},  // already one braced value
      {"plain", "PWD=plain;"},
      {"\x83\x7D", "PWD=\x83\x7D;"},  // a double-byte character whose second byte is that of "}"
  };
  CRegCom engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pwd);
    OdbcConnectParams p{};
    p.trusted = -1;
    std::strcpy(p.pwd, c.pwd);
    std::strcpy(p.uid, "u");
    const std::string text = built(p);
    EXPECT_EQ(text, std::string("UID=u;") + c.written);
    // Read back: the same password, nothing else added.
    OdbcConnectParams again;
    ASSERT_EQ(engine.Link().ParseConnectString(-1, text.c_str(), &again), 0);
    EXPECT_EQ(built(again), text);
    EXPECT_STREQ(again.database, "");
    EXPECT_STREQ(again.other, "");
  }
  // Braced values of other keys keep their place among the others, and a
  // braced value left open is refused.
  OdbcConnectParams p;
  ASSERT_EQ(engine.Link().ParseConnectString(-1, "DSN=x; Port = {54;32} ;UID=u;", &p), 0);
  EXPECT_STREQ(p.other, "Port={54;32};");
  EXPECT_STREQ(p.uid, "u");
  EXPECT_EQ(engine.Link().ParseConnectString(-1, "DSN=x;PWD={open;", &p), -1);
  EXPECT_EQ(engine.Link().ParseConnectString(-1, "DSN=x;PWD={a}b;", &p), -1);
}

TEST(OdbcConnectString, BuildRefusesWhatTheHeaderCannotHold) {
  OdbcConnectParams p{};
  p.trusted = -1;
  for (char* field : {p.driver, p.dsn, p.uid}) std::memset(field, 'a', 200);
  char out[512];
  std::memset(out, 'z', sizeof out);
  EXPECT_EQ(OutsideLink::BuildConnectString(out, p), -1);
  EXPECT_EQ(out[0], 0);
}

class OdbcConnectTest : public OdbcLinkTest {};
VARNEX_ODBC_BACKENDS(OdbcConnectTest);

TEST_P(OdbcConnectTest, OpenConnectsTheStoredLinkAndLoadsItsMap) {
  ASSERT_TRUE(open());
  writeLink(varnex_test::fullMap(), connectString);
  engine.reset();
  engine = std::make_unique<CRegCom>();
  engine->SetDataFolder(folder.string());
  ASSERT_TRUE(open()) << boxes->lastText();
  EXPECT_TRUE(engine->Link().OdbcIsOpen());
  EXPECT_EQ(engine->Link().OdbcState().foreign, 1);
  EXPECT_EQ(engine->Link().OdbcState().kinds[0].count, 6);
  EXPECT_EQ(engine->Link().OdbcState().kinds[1].count, 20);
  EXPECT_EQ(engine->Link().OdbcState().kinds[4].count, 18);
  EXPECT_EQ(engine->Link().OdbcState().kinds[0].select,
            quoted("SELECT [code], [name], [kw1], [kw2], [kw3], [balance] FROM [customers] WHERE [code] = "));
  EXPECT_EQ(boxes->count(), 0u);
}

// A link that cannot connect at the start (a server down) keeps the
// register running without it, with the driver's message, once.
TEST_P(OdbcConnectTest, AFailedConnectAtTheStartRunsWithoutTheLink) {
  ASSERT_TRUE(open());
  writeLink(varnex_test::fullMap(), "DRIVER=NoSuchDriver;DATABASE=x;");
  engine.reset();
  engine = std::make_unique<CRegCom>();
  engine->SetDataFolder(folder.string());
  EXPECT_TRUE(open());
  EXPECT_TRUE(engine->IsOpen());
  EXPECT_FALSE(engine->Link().OdbcIsOpen());
  EXPECT_TRUE(engine->Link().OdbcWaiting());
  ASSERT_EQ(boxes->count(), 1u);
  EXPECT_NE(boxes->lastText().find("NoSuchDriver"), std::string::npos) << boxes->lastText();
}

TEST_P(OdbcConnectTest, AHeaderWithoutItsZeroIsABadName) {
  ASSERT_TRUE(open());
  std::vector<char> header(512, 'x');
  ASSERT_EQ(FileDBWrite(engine->Table(kOdbcLinkTable), 0, header.data(), 512), 512);
  EXPECT_EQ(engine->Link().OdbcConnect(), 0);
  EXPECT_EQ(boxes->lastText(), kBadName);
}

TEST_P(OdbcConnectTest, ServerFollowsTheMachineAndUserStaysUnlessTrusted) {
  ASSERT_TRUE(open());
  // The machine's server reaches the outside database; the stored one does
  // not, and this machine's user is no login of it.
  engine->Preferences().SetServerName(machineServer.c_str());
  engine->Preferences().SetUserName("clerk1");
  writeLink(varnex_test::fullMap(), connectString + "SERVER=OLD;UID=" + user + ";PWD=secret;");
  ASSERT_EQ(engine->Link().OdbcConnect(), 1) << boxes->lastText();
  char header[512];
  ASSERT_EQ(FileDBRead(engine->Table(kOdbcLinkTable), 0, header, 512), 512);
  // The server is replaced and kept; the SQL login keeps its stored user.
  EXPECT_EQ(std::string(header), "DRIVER=" + driverName + ";UID=" + user + ";PWD=secret;DATABASE=" + database +
                                     ";SERVER=" + machineServer + ";" + connectTail);

  // A server of the same name in another case is left alone.
  std::string upper = machineServer;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  writeLink(varnex_test::fullMap(), connectString + "SERVER=" + upper + ";");
  ASSERT_EQ(engine->Link().OdbcConnect(), 1) << boxes->lastText();
  ASSERT_EQ(FileDBRead(engine->Table(kOdbcLinkTable), 0, header, 512), 512);
  EXPECT_EQ(std::string(header), connectString + "SERVER=" + upper + ";");
}

// A server name of the machine that holds ";" cannot add an attribute to
// the stored link: it is kept braced, and the link's own database stays.
TEST_P(OdbcConnectTest, AMachineServerNameCannotAddAnAttribute) {
  ASSERT_TRUE(open());
  engine->Preferences().SetServerName("srv;DATABASE=other");
  writeLink(varnex_test::fullMap(), connectString + "SERVER=OLD;");
  engine->Link().OdbcConnect();  // no such server: the driver refuses it
  char header[512];
  ASSERT_EQ(FileDBRead(engine->Table(kOdbcLinkTable), 0, header, 512), 512);
  EXPECT_NE(std::string(header).find("SERVER={srv;DATABASE=other};"), std::string::npos) << header;
  OdbcConnectParams p;
  ASSERT_EQ(engine->Link().ParseConnectString(-1, header, &p), 0);
  EXPECT_EQ(std::string(p.database), database);
  EXPECT_STREQ(p.server, "{srv;DATABASE=other}");
  EXPECT_EQ(std::string(p.other).find("DATABASE"), std::string::npos) << p.other;
}

TEST_P(OdbcConnectTest, AnEmptyLinkConnectsTheEmbeddedDefault) {
  ASSERT_TRUE(open());
  writeLink({}, "");
  ASSERT_EQ(engine->Link().OdbcConnect(), 1) << boxes->lastText();
  char header[512];
  ASSERT_EQ(FileDBRead(engine->Table(kOdbcLinkTable), 0, header, 512), 512);
  const std::string stored = header;
  EXPECT_NE(stored.find("Varnex.sqlite3"), std::string::npos) << stored;
  EXPECT_TRUE(fs::exists(folder / "Varnex.sqlite3"));
  // What was stored connects again.
  ASSERT_EQ(engine->Link().OdbcConnect(), 1) << boxes->lastText();
  engine->Link().OdbcClose();
  EXPECT_FALSE(engine->Link().OdbcIsOpen());
}

}  // namespace
