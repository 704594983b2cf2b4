#include "records/store_location.h"

#include <QDir>
#include <QFileInfo>
#include <cctype>
#include <cstring>

namespace records {

namespace {

const QString kForms = QStringLiteral("use off, sqlite:PATH or postgresql://user[:password]@host[:port]/db");

QString DataFolder() {
  QString base = qEnvironmentVariable("XDG_DATA_HOME");
  if (base.isEmpty())
    base = QDir::homePath() + QStringLiteral("/.local/share");
  return base + QStringLiteral("/kavrin-programmer");
}

// Percent-decoding that refuses a '%' without two hex digits after it.
std::optional<QString> Decode(const QString &text) {
  const QByteArray bytes = text.toUtf8();
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '%')
      continue;
    if (i + 2 >= bytes.size() || !isxdigit(uchar(bytes[i + 1])) || !isxdigit(uchar(bytes[i + 2])))
      return std::nullopt;
  }
  return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

std::optional<StoreLocation> Fail(QString *error, const QString &text) {
  if (error)
    *error = text;
  return std::nullopt;
}

} // namespace

QString StoreLocation::Describe() const {
  switch (kind) {
  case Kind::Off:
    return QStringLiteral("off");
  case Kind::Sqlite:
    return sqlitePath;
  case Kind::Postgres:
    return QStringLiteral("%1@%2:%3/%4")
        .arg(user, host.contains(QLatin1Char(':')) ? '[' + host + ']' : host)
        .arg(port)
        .arg(database);
  }
  return QString();
}

QString DefaultSqlitePath() { return DataFolder() + QStringLiteral("/records.sqlite"); }
QString DefaultSpoolPath() { return DataFolder() + QStringLiteral("/spool.sqlite"); }

std::optional<StoreLocation> ParseStoreUrl(const QString &url, QString *error, const QString &spoolPath) {
  const QString text = url.trimmed();
  StoreLocation where;
  if (text.isEmpty()) {
    where.kind = StoreLocation::Kind::Sqlite;
    where.sqlitePath = DefaultSqlitePath();
    return where;
  }
  if (text == QLatin1String("off"))
    return where;
  if (text.startsWith(QLatin1String("sqlite:"))) {
    const QString path = text.mid(7);
    if (path.isEmpty())
      return Fail(error, QStringLiteral("The records store \"sqlite:\" names no file: write sqlite:PATH."));
    where.kind = StoreLocation::Kind::Sqlite;
    where.sqlitePath = QFileInfo(path).absoluteFilePath();
    return where;
  }
  QString rest;
  for (const char *scheme : {"postgresql://", "postgres://"})
    if (text.startsWith(QLatin1String(scheme)))
      rest = text.mid(qsizetype(strlen(scheme)));
  if (rest.isNull())
    return Fail(error, QStringLiteral("Unknown records store \"%1\": %2.").arg(text, kForms));

  const auto bad = [&](const QString &why) {
    return Fail(error, QStringLiteral("Bad records store \"%1\": %2.").arg(text, why));
  };
  if (rest.contains(QLatin1Char('?')) || rest.contains(QLatin1Char('#')))
    return bad(QStringLiteral("options after the database name are not supported"));
  const qsizetype slash = rest.indexOf(QLatin1Char('/'));
  if (slash < 0 || slash == rest.size() - 1)
    return bad(QStringLiteral("no database name after the host"));
  const std::optional<QString> database = Decode(rest.mid(slash + 1));
  if (!database || database->contains(QLatin1Char('/')))
    return bad(QStringLiteral("the database name is not valid"));
  const QString authority = rest.left(slash);
  // A password may hold an unencoded '@'; the host never does.
  const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
  if (at <= 0)
    return bad(QStringLiteral("no user name before '@'"));
  const QString userInfo = authority.left(at);
  QString hostPort = authority.mid(at + 1);
  const qsizetype colon = userInfo.indexOf(QLatin1Char(':'));
  const std::optional<QString> user = Decode(colon < 0 ? userInfo : userInfo.left(colon));
  const std::optional<QString> password = Decode(colon < 0 ? QString() : userInfo.mid(colon + 1));
  if (!user || !password)
    return bad(QStringLiteral("a '%' in the user name or password is not followed by two hex digits"));
  if (user->isEmpty())
    return bad(QStringLiteral("no user name before '@'"));

  QString host;
  QString portText;
  if (hostPort.startsWith(QLatin1Char('['))) {
    const qsizetype close = hostPort.indexOf(QLatin1Char(']'));
    if (close < 0)
      return bad(QStringLiteral("the host's '[' is not closed"));
    host = hostPort.mid(1, close - 1);
    const QString after = hostPort.mid(close + 1);
    if (!after.isEmpty() && !after.startsWith(QLatin1Char(':')))
      return bad(QStringLiteral("unexpected text after the host"));
    if (after == QLatin1String(":"))
      return bad(QStringLiteral("no port number after ':'"));
    if (!after.isEmpty())
      portText = after.mid(1);
  } else {
    const qsizetype portColon = hostPort.indexOf(QLatin1Char(':'));
    host = portColon < 0 ? hostPort : hostPort.left(portColon);
    portText = portColon < 0 ? QString() : hostPort.mid(portColon + 1);
    if (portColon >= 0 && portText.isEmpty())
      return bad(QStringLiteral("no port number after ':'"));
  }
  if (host.isEmpty())
    return bad(QStringLiteral("no host name"));
  if (!portText.isNull()) {
    bool ok = false;
    const int port = portText.toInt(&ok);
    bool digits = !portText.isEmpty();
    for (QChar c : portText)
      digits = digits && c.isDigit() && c.unicode() < 128;
    if (!ok || !digits || port < 1 || port > 65535)
      return bad(QStringLiteral("the port \"%1\" is not a number from 1 to 65535").arg(portText));
    where.port = port;
  }
  where.kind = StoreLocation::Kind::Postgres;
  where.user = *user;
  where.password = *password;
  where.host = host;
  where.database = *database;
  where.sqlitePath = spoolPath.isEmpty() ? DefaultSpoolPath() : QFileInfo(spoolPath).absoluteFilePath();
  return where;
}

} // namespace records
