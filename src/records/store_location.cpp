#include "records/store_location.h"

#include <QCryptographicHash>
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

// The location as it may be shown: whatever stands between the first ':'
// after the scheme (or at all, when there is none) and the last '@' is a
// password or may hold one, and so is a "password=" option. Hiding too much
// of a malformed text is harmless; showing a password is not.
QString Shown(const QString &text) {
  const qsizetype scheme = text.indexOf(QLatin1String("://"));
  QString out = text;
  const qsizetype colon = out.indexOf(QLatin1Char(':'), scheme < 0 ? 0 : scheme + 3);
  const qsizetype at = out.lastIndexOf(QLatin1Char('@'));
  if (colon >= 0 && at > colon)
    out.replace(colon + 1, at - colon - 1, QStringLiteral("***"));
  const qsizetype option = out.indexOf(QLatin1String("password="), 0, Qt::CaseInsensitive);
  if (option >= 0) {
    qsizetype end = out.indexOf(QLatin1Char('&'), option);
    if (end < 0)
      end = out.size();
    const qsizetype value = option + 9;
    out.replace(value, end - value, QStringLiteral("***"));
  }
  return out;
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
    // Built piece by piece: a name holding "%1" must not be read as a placeholder.
    return user + QLatin1Char('@') + (host.contains(QLatin1Char(':')) ? '[' + host + ']' : host) + QLatin1Char(':') +
           QString::number(port) + QLatin1Char('/') + database;
  }
  return QString();
}

QString DefaultSqlitePath() { return DataFolder() + QStringLiteral("/records.sqlite"); }

QString DefaultSpoolPath(const StoreLocation &where) {
  // Each part with its length, so that no two destinations share a key.
  QString key;
  for (const QString &part : {where.user, where.host, QString::number(where.port), where.database})
    key += QString::number(part.size()) + QLatin1Char(':') + part;
  return DataFolder() + QStringLiteral("/spool-") +
         QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16)) +
         QStringLiteral(".sqlite");
}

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
    // SQLite keeps ":memory:" and "file:" URIs (which may ask for memory too)
    // in no file of their own.
    if (path == QLatin1String(":memory:") || path.startsWith(QLatin1String("file:")))
      return Fail(error, QStringLiteral("The records store \"%1\" is no file: records kept there would be lost at "
                                        "exit; write sqlite:PATH.")
                             .arg(text));
    where.kind = StoreLocation::Kind::Sqlite;
    // Plain string work: QFileInfo would take a leading ':' for a Qt resource
    // and leave the path relative to whatever folder SQLite runs in.
    where.sqlitePath = QDir::cleanPath(path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + '/' + path);
    return where;
  }
  QString rest;
  for (const char *scheme : {"postgresql://", "postgres://"})
    if (text.startsWith(QLatin1String(scheme)))
      rest = text.mid(qsizetype(strlen(scheme)));
  if (rest.isNull())
    return Fail(error, QStringLiteral("Unknown records store \"%1\": %2.").arg(Shown(text), kForms));

  const auto bad = [&](const QString &why) {
    return Fail(error, QStringLiteral("Bad records store \"%1\": %2.").arg(Shown(text), why));
  };
  // The one option: a service of libpq's service file, which may hold the
  // password so that it stands neither on a command line nor in sysset.ini.
  const qsizetype question = rest.indexOf(QLatin1Char('?'));
  if (question >= 0) {
    const QString option = rest.mid(question + 1);
    if (!option.startsWith(QLatin1String("service=")) || option.contains(QLatin1Char('&')) ||
        option.contains(QLatin1Char('#')))
      return bad(QStringLiteral("options after the database name are not supported"));
    // A name of the service file's sections, passed to libpq as it is.
    const QString service = option.mid(8);
    bool plain = !service.isEmpty();
    for (QChar c : service)
      plain = plain && c.unicode() < 128 && (c.isLetterOrNumber() || c == '_' || c == '-' || c == '.');
    if (!plain)
      return bad(QStringLiteral("the service name is not valid"));
    where.service = service;
    rest.truncate(question);
  }
  if (rest.contains(QLatin1Char('#')))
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
  where.sqlitePath = spoolPath.isEmpty() ? DefaultSpoolPath(where) : QFileInfo(spoolPath).absoluteFilePath();
  return where;
}

} // namespace records
