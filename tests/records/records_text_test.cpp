// Store locations as an operator writes them, and the CSV and JSON texts of a record.
#include "records/record.h"
#include "records/store_location.h"
#include "records/serial_pool.h"
#include "records/unit_row.h"

#include <QDir>
#include <QSet>
#include <QTimeZone>
#include <gtest/gtest.h>

using records::StoreLocation;

namespace {

records::Record Awkward() {
  records::Record r;
  r.id = 42;
  r.recordUid = QStringLiteral("0f8c5a4e-1d2b-4c3a-9e8f-7a6b5c4d3e2f");
  r.startedAt = QDateTime(QDate(2026, 12, 7), QTime(23, 52, 1, 5), Qt::UTC);
  r.finishedAt = QDateTime(QDate(2026, 12, 7), QTime(23, 52, 8, 123), Qt::UTC);
  r.station = QStringLiteral("COM5");
  r.operation = QStringLiteral("load");
  r.count = 3;
  r.filePath = QStringLiteral("/srv/fw/a,b \"v2\".hex");
  r.imageChecksum = QStringLiteral("CheckSum:  0x0012ABCD");
  r.result = QStringLiteral("box-failed");
  r.message = QStringLiteral("编程失败\r\nline\t2\x01");
  r.bytesSent = 32768;
  r.durationMs = 7118;
  r.serial = QStringLiteral("SN-7");
  return r;
}

} // namespace

TEST(StoreUrl, GoodLocationsParseToTheirParts) {
  struct Case {
    const char *url;
    const char *user, *password, *host;
    int port;
    const char *database;
    const char *description;
    const char *service = "";
  } cases[] = {
      {"postgresql://kav@db.example/records", "kav", "", "db.example", 5432, "records", "kav@db.example:5432/records"},
      {"postgresql://kav:s%40cr%3At@10.0.0.5:6543/prod", "kav", "s@cr:t", "10.0.0.5", 6543, "prod",
       "kav@10.0.0.5:6543/prod"},
      {"postgres://a%20b:p@ss@h/d", "a b", "p@ss", "h", 5432, "d", "a b@h:5432/d"},
      {"postgresql://u@[::1]:5433/d", "u", "", "::1", 5433, "d", "u@[::1]:5433/d"},
      {"  postgresql://%E5%BC%A0@h/d  ", "张", "", "h", 5432, "d", "张@h:5432/d"},
      {"postgresql://u@h:65535/d", "u", "", "h", 65535, "d", "u@h:65535/d"},
      // Names that look like placeholders stay as they are.
      {"postgresql://u%251@h/d%252", "u%1", "", "h", 5432, "d%2", "u%1@h:5432/d%2"},
      {"postgresql://kav@h/d?service=line-3.b", "kav", "", "h", 5432, "d", "kav@h:5432/d", "line-3.b"},
      // Only '/', '?', '#' and '%' need encoding in a user name or password.
      {"postgresql://kavrin:a^b@host/db", "kavrin", "a^b", "host", 5432, "db", "kavrin@host:5432/db"},
      {"postgresql://k a`v:\" <>[\\]^{|}`@h/d", "k a`v", "\" <>[\\]^{|}`", "h", 5432, "d", "k a`v@h:5432/d"},
  };
  for (const auto &c : cases) {
    QString error;
    const auto where = records::ParseStoreUrl(QString::fromUtf8(c.url), &error, QStringLiteral("/tmp/s.sqlite"));
    ASSERT_TRUE(where) << c.url << ": " << error.toStdString();
    EXPECT_EQ(where->kind, StoreLocation::Kind::Postgres);
    EXPECT_EQ(where->user, QString::fromUtf8(c.user)) << c.url;
    EXPECT_EQ(where->password, QString::fromUtf8(c.password)) << c.url;
    EXPECT_EQ(where->host, QString::fromUtf8(c.host)) << c.url;
    EXPECT_EQ(where->port, c.port) << c.url;
    EXPECT_EQ(where->database, QString::fromUtf8(c.database)) << c.url;
    EXPECT_EQ(where->Describe(), QString::fromUtf8(c.description)) << c.url;
    EXPECT_EQ(where->service, QString::fromUtf8(c.service)) << c.url;
    EXPECT_EQ(where->sqlitePath, QStringLiteral("/tmp/s.sqlite")) << "the spool";
  }
  EXPECT_EQ(records::ParseStoreUrl(QStringLiteral("postgresql://kav:secret@h:1/d"), nullptr)->Describe(),
            QStringLiteral("kav@h:1/d"))
      << "a description never shows the password";
  EXPECT_EQ(records::ParseStoreUrl(QStringLiteral("off"), nullptr)->kind, StoreLocation::Kind::Off);
  const auto sqlite = records::ParseStoreUrl(QStringLiteral("sqlite:rel/r.sqlite"), nullptr);
  EXPECT_EQ(sqlite->kind, StoreLocation::Kind::Sqlite);
  EXPECT_EQ(sqlite->sqlitePath, QDir::current().absoluteFilePath(QStringLiteral("rel/r.sqlite")));
  EXPECT_EQ(records::ParseStoreUrl(QStringLiteral("sqlite::r.sqlite"), nullptr)->sqlitePath,
            QDir::currentPath() + QStringLiteral("/:r.sqlite"))
      << "a leading ':' is a file name, not a resource left relative";
}

TEST(StoreUrl, BadLocationsAreRefusedWithAPlainReason) {
  const QString forms = QStringLiteral("use off, sqlite:PATH or postgresql://user[:password]@host[:port]/db");
  struct Case {
    const char *url;
    QString why;
    const char *shown = nullptr; // the url as the message shows it, when not as written
  } cases[] = {
      {"mysql://u@h/d", QString()},
      {"Off", QString()},
      {"sqlite:", QString()},
      {"postgresql://u@h", QStringLiteral("no database name after the host")},
      {"postgresql://u@h/", QStringLiteral("no database name after the host")},
      {"postgresql://h/d", QStringLiteral("no user name before '@'")},
      {"postgresql://:pw@h/d", QStringLiteral("no user name before '@'"), "postgresql://:***@h/d"},
      {"postgresql://u@/d", QStringLiteral("no host name")},
      {"postgresql://u@h:/d", QStringLiteral("no port number after ':'")},
      {"postgresql://u@h:0/d", QStringLiteral("the port \"0\" is not a number from 1 to 65535")},
      {"postgresql://u@h:65536/d", QStringLiteral("the port \"65536\" is not a number from 1 to 65535")},
      {"postgresql://u@h:+5/d", QStringLiteral("the port \"+5\" is not a number from 1 to 65535")},
      {"postgresql://u%zz@h/d", QStringLiteral("a '%' in the user name or password is not followed by two hex digits")},
      {"postgresql://u:p%4@h/d", QStringLiteral("a '%' in the user name or password is not followed by two hex digits"),
       "postgresql://u:***@h/d"},
      {"postgresql://u:SECRET@h:99999/db", QStringLiteral("the port \"99999\" is not a number from 1 to 65535"),
       "postgresql://u:***@h:99999/db"},
      {"postgresql://u:p@ss@h/d?password=SECRET&x=1",
       QStringLiteral("options after the database name are not supported"), "postgresql://u:***@h/d?password=***&x=1"},
      {"postgresql://u:SE/CRET@h/d", QStringLiteral("the database name is not valid"), "postgresql://u:***@h/d"},
      {"mysql://u:SECRET@h/d", QString(), "mysql://u:***@h/d"},
      {"postgresql:/u:SECRET@h/d", QString(), "postgresql:***@h/d"},
      {"postgresql://u@h/d?service=a%20b", QStringLiteral("the service name is not valid")},
      {"sqlite::memory:", QStringLiteral("memory")},
      {"sqlite:file:r.db?mode=memory", QStringLiteral("memory")},
      {"postgresql://u@[::1/d", QStringLiteral("the host's '[' is not closed")},
      {"postgresql://u@h/d?sslmode=require", QStringLiteral("options after the database name are not supported")},
      {"postgresql://u@h/d?PASSWORD=secret", QStringLiteral("options after the database name are not supported"),
       "postgresql://u@h/d?PASSWORD=***"},
      {"postgresql://u@h/d/e", QStringLiteral("the database name is not valid")},
      {"postgresql://u@h%L1/db", QStringLiteral("the host name \"h%L1\" is not valid")},
      {"postgresql://u@h/d%zz", QStringLiteral("the database name is not valid")},
  };
  for (const auto &c : cases) {
    QString error;
    const QString url = QString::fromUtf8(c.url);
    const QString shown = c.shown ? QString::fromUtf8(c.shown) : url;
    EXPECT_FALSE(records::ParseStoreUrl(url, &error)) << c.url;
    if (QString(c.url) == QLatin1String("sqlite:"))
      EXPECT_EQ(error, QStringLiteral("The records store \"sqlite:\" names no file: write sqlite:PATH."));
    else if (c.why == QLatin1String("memory"))
      EXPECT_EQ(error, QStringLiteral("The records store \"%1\" is no file: records kept there would be lost at exit; "
                                      "write sqlite:PATH.")
                           .arg(url));
    else if (c.why.isNull())
      EXPECT_EQ(error, QStringLiteral("Unknown records store \"%1\": %2.").arg(shown, forms));
    else
      EXPECT_EQ(error, QStringLiteral("Bad records store \"%1\": %2.").arg(shown, c.why));
  }
}

TEST(StoreUrl, DefaultIsSqliteInTheUsersDataFolder) {
  const QByteArray savedXdg = qgetenv("XDG_DATA_HOME");
  const QByteArray savedHome = qgetenv("HOME");
  qputenv("XDG_DATA_HOME", "/x/data");
  EXPECT_EQ(records::ParseStoreUrl(QString(), nullptr)->sqlitePath,
            QStringLiteral("/x/data/kavrin-programmer/records.sqlite"));
  // One spool per user, host, port and database, whatever the password.
  QStringList spools;
  for (const char *url : {"postgresql://u@h/d", "postgresql://v@h/d", "postgresql://u@i/d", "postgresql://u@h:5433/d",
                          "postgresql://u@h/e", "postgresql://u:pw@h:5432/d?service=s"})
    spools << records::ParseStoreUrl(QString::fromUtf8(url), nullptr)->sqlitePath;
  for (const QString &spool : spools)
    EXPECT_TRUE(spool.startsWith(QStringLiteral("/x/data/kavrin-programmer/spool-")) &&
                spool.endsWith(QStringLiteral(".sqlite")))
        << spool.toStdString();
  EXPECT_EQ(QSet<QString>(spools.begin(), spools.end()).size(), 5);
  EXPECT_EQ(spools.back(), spools.front());
  qputenv("XDG_DATA_HOME", "");
  qputenv("HOME", "/home/op");
  EXPECT_EQ(records::DefaultSqlitePath(), QStringLiteral("/home/op/.local/share/kavrin-programmer/records.sqlite"));
  qputenv("XDG_DATA_HOME", savedXdg);
  qputenv("HOME", savedHome);
}

TEST(RecordText, CsvQuotesOnlyWhatNeedsQuoting) {
  QString text;
  QTextStream out(&text);
  records::WriteCsv({Awkward()}, out);
  out.flush();
  EXPECT_EQ(text, QStringLiteral(
                      "id,record_uid,started_at,finished_at,host,station,port_path,front_end,operation,mode,power,"
                      "count,chip,dataflash,file_path,file_sha256,image_checksum,sectors,result,message,bytes_sent,"
                      "duration_ms,program_version,job_name,lot,unit_uid,attempt,serial,operator,job_sha256,"
                      "job_release\r\n"
                      "42,0f8c5a4e-1d2b-4c3a-9e8f-7a6b5c4d3e2f,2026-12-07T23:52:01.005Z,2026-12-07T23:52:08.123Z,,"
                      "COM5,,,load,,,3,,,\"/srv/fw/a,b \"\"v2\"\".hex\",,CheckSum:  0x0012ABCD,,box-failed,"
                      "\"编程失败\r\nline\t2\\x01\",32768,7118,,,,,1,SN-7,,,\r\n"));
}

TEST(RecordText, CsvTextThatASpreadsheetWouldRunStaysText) {
  const auto row = [](const QString &station) {
    records::Record r = Awkward();
    r.station = station;
    r.durationMs = -3; // a number of ours, never a formula
    QString text;
    QTextStream out(&text);
    records::WriteCsvRow(r, out);
    out.flush();
    return text;
  };
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("=1+2"), QStringLiteral("'=1+2")},
      {QStringLiteral("+1"), QStringLiteral("'+1")},
      {QStringLiteral("-2"), QStringLiteral("'-2")},
      {QStringLiteral("@SUM(A1)"), QStringLiteral("'@SUM(A1)")},
      {QStringLiteral("\tx"), QStringLiteral("'\tx")},
      {QStringLiteral("=HYPERLINK(\"x\",1)"), QStringLiteral("\"'=HYPERLINK(\"\"x\"\",1)\"")},
      {QStringLiteral("a=b"), QStringLiteral("a=b")},
      // Nor does a terminal or a text view act on what it holds.
      {QStringLiteral("COM\x1B[2J5\x07"), QStringLiteral("COM\\x1B[2J5\\x07")},
      {QStringLiteral("li\u202Eiew"), QStringLiteral("li\\x202Eiew")},
  };
  for (const auto &[station, cell] : cases)
    EXPECT_EQ(row(station), row(QStringLiteral("X")).replace(QStringLiteral(",X,"), ',' + cell + ','))
        << station.toStdString();
}

TEST(RecordText, JsonIsOneEscapedObjectInColumnOrder) {
  EXPECT_EQ(records::ToJson(Awkward()),
            QStringLiteral("{\"id\":42,\"record_uid\":\"0f8c5a4e-1d2b-4c3a-9e8f-7a6b5c4d3e2f\","
                           "\"started_at\":\"2026-12-07T23:52:01.005Z\",\"finished_at\":\"2026-12-07T23:52:08.123Z\","
                           "\"host\":\"\",\"station\":\"COM5\",\"port_path\":\"\",\"front_end\":\"\",\"operation\":"
                           "\"load\",\"mode\":\"\",\"power\":\"\",\"count\":3,\"chip\":\"\",\"dataflash\":\"\","
                           "\"file_path\":\"/srv/fw/a,b \\\"v2\\\".hex\",\"file_sha256\":\"\",\"image_checksum\":"
                           "\"CheckSum:  0x0012ABCD\",\"sectors\":\"\",\"result\":\"box-failed\",\"message\":"
                           "\"编程失败\\r\\nline\\t2\\u0001\",\"bytes_sent\":32768,\"duration_ms\":7118,"
                           "\"program_version\":\"\",\"job_name\":\"\",\"lot\":\"\",\"unit_uid\":\"\",\"attempt\":1,\"serial\":\"SN-7\","
                           "\"operator\":\"\",\"job_sha256\":\"\",\"job_release\":\"\"}")
                .toUtf8());
}

TEST(RecordText, TimesKeepMillisecondsInUtc) {
  const QDateTime local(QDate(2026, 12, 8), QTime(7, 52, 8, 123), QTimeZone(8 * 3600));
  EXPECT_EQ(records::TimeText(local), QStringLiteral("2026-12-07T23:52:08.123Z"));
  EXPECT_EQ(records::TimeFromText(QStringLiteral("2026-12-07T23:52:08.123Z")), local);
  EXPECT_EQ(records::TimeText(QDateTime()), QString());
  EXPECT_FALSE(records::TimeFromText(QStringLiteral("yesterday")).isValid());
}

// What a station spools is read back as it was written, of every kind, so
// that each reaches the server when it is forwarded.
TEST(UnitOpText, EverySpooledKindReadsBackAsItWasWritten) {
  const QDateTime t0(QDate(2026, 12, 7), QTime(8, 0, 1, 234), Qt::UTC);
  records::UnitOp start;
  start.kind = records::UnitOp::Kind::Start;
  start.lotSize = 500;
  start.unit = {"3f2a", "motor board", QString(64, 'a'), "L-7", "COM5,COM6", "bench-3", "COM6", "SN000063", t0, {},
                {}, {}, 0, t0.addSecs(600), "王芳 #0417"};
  start.numbers = {{"line7", 62, "bench-3", "COM5,COM6", records::kNumberAllocated, "SN000063", "3f2a"}};
  records::UnitOp end = start;
  end.kind = records::UnitOp::Kind::End;
  end.unit.endedAt = t0.addMSecs(15500);
  end.unit.verdict = records::kVerdictPassed;
  end.unit.result = "ok";
  end.unit.attempts = 2;
  end.numbers[0].state = records::kNumberUsed;
  records::UnitOp numbers;
  numbers.kind = records::UnitOp::Kind::Numbers;
  numbers.numbers = {{"line7", qint64(1) << 40, "bench-3", "COM5,COM6", records::kNumberFree, {}, {}}};
  records::UnitOp settle;
  settle.kind = records::UnitOp::Kind::Settle;
  settle.host = "bench-3";
  settle.station = "COM5,COM6";
  settle.holder = "8c1e";
  settle.pid = 4242;
  settle.boot = "b00t";
  settle.since = t0;
  for (const records::UnitOp &op : {start, end, numbers, settle}) {
    SCOPED_TRACE(int(op.kind));
    const std::optional<records::UnitOp> back = records::UnitOpFromJson(records::ToJson(op));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, op);
  }
}
