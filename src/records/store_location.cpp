#include "records/store_location.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace records {

QString OffText() { return QStringLiteral("production records are switched off"); }

bool RecordsOff(const StoreLocation &where, QString *error) {
  if (where.kind != StoreLocation::Kind::Off)
    return false;
  if (error)
    *error = OffText();
  return true;
}

namespace {

const QString kForms = QStringLiteral("use off, sqlite:PATH or postgresql://user[:password]@host[:port]/db");

QString DataFolder() {
  QString base = qEnvironmentVariable("XDG_DATA_HOME");
  if (base.isEmpty())
    base = QDir::homePath() + QStringLiteral("/.local/share");
  return base + QStringLiteral("/kavrin-programmer");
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

// The user info with what QUrl refuses there unencoded percent-encoded: its
// '@' (the last one ends it), a blank and the characters a URL may not hold
// as they are. Only '/', '?', '#' and '%' must be written encoded: the first
// three end the authority, and a '%' begins an encoded byte.
QString Encoded(const QString &userInfo) {
  static const QString kEncoded = QStringLiteral("@ \"<>[\\]^`{|}");
  QString out;
  for (QChar c : userInfo)
    out += kEncoded.contains(c) ? QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper() : c;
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

QString StoreFileRefusal(const QString &path) {
  const QFileInfo file(path);
  if (!file.exists() || file.isFile())
    return QString();
  return file.isDir() ? QStringLiteral("%1 is a folder, not a records store").arg(path)
                      : QStringLiteral("%1 is not a regular file, not a records store").arg(path);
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
  if (!text.startsWith(QLatin1String("postgresql://")) && !text.startsWith(QLatin1String("postgres://")))
    return Fail(error, QStringLiteral("Unknown records store \"%1\": %2.").arg(Shown(text), kForms));
  const auto bad = [&](const QString &why) {
    return Fail(error, QStringLiteral("Bad records store \"%1\": %2.").arg(Shown(text), why));
  };
  // The authority as written, up to the path: QUrl ends the user info at its
  // first '@', where a password may hold more (the host holds none), and it
  // forgets a port left empty and names no part of an authority it refuses.
  const qsizetype start = text.indexOf(QLatin1String("://")) + 3;
  static const QRegularExpression pathStart(QStringLiteral("[/?#]"));
  qsizetype end = text.indexOf(pathStart, start);
  if (end < 0)
    end = text.size();
  const QString authority = text.mid(start, end - start);
  const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
  const QString userInfo = at < 0 ? QString() : Encoded(authority.left(at));
  const QString hostPort = authority.mid(at + 1);
  const QUrl parsed(text.left(start) + userInfo + (at < 0 ? QString() : QStringLiteral("@")) + hostPort + text.mid(end),
                    QUrl::StrictMode);

  // Only a service of libpq's service file, which may hold the password so
  // that it stands neither on a command line nor in sysset.ini.
  const QList<std::pair<QString, QString>> options = QUrlQuery(parsed).queryItems(QUrl::FullyDecoded);
  if (parsed.hasFragment() ||
      (parsed.hasQuery() && (options.size() != 1 || options[0].first != QLatin1String("service"))))
    return bad(QStringLiteral("options after the database name are not supported"));
  if (parsed.hasQuery()) {
    // A name of the service file's sections, passed to libpq as it is.
    static const QRegularExpression name(QStringLiteral("\\A[A-Za-z0-9_.-]+\\z"));
    if (!name.match(options[0].second).hasMatch())
      return bad(QStringLiteral("the service name is not valid"));
    where.service = options[0].second;
  }
  // QUrl keeps the path of a location whose authority it refuses.
  const QString path = parsed.path(QUrl::FullyDecoded);
  if (path.size() < 2)
    return bad(QStringLiteral("no database name after the host"));
  if (path.indexOf(QLatin1Char('/'), 1) >= 0)
    return bad(QStringLiteral("the database name is not valid"));
  if (at < 0 || userInfo.section(QLatin1Char(':'), 0, 0).isEmpty())
    return bad(QStringLiteral("no user name before '@'"));
  QUrl user;
  user.setUserInfo(userInfo, QUrl::StrictMode);
  if (!user.isValid())
    return bad(QStringLiteral("a '%' in the user name or password is not followed by two hex digits"));
  if (hostPort.startsWith(QLatin1Char('[')) && !hostPort.contains(QLatin1Char(']')))
    return bad(QStringLiteral("the host's '[' is not closed"));
  const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':'));
  const bool hasPort = colon > hostPort.lastIndexOf(QLatin1Char(']'));
  const QString portText = hasPort ? hostPort.mid(colon + 1) : QString();
  if (hasPort && portText.isEmpty())
    return bad(QStringLiteral("no port number after ':'"));
  const QString hostText = hostPort.left(hasPort ? colon : hostPort.size());
  if (hostText.isEmpty())
    return bad(QStringLiteral("no host name"));
  static const QRegularExpression digits(QStringLiteral("\\A[0-9]{1,5}\\z"));
  if (hasPort && (!digits.match(portText).hasMatch() || portText.toInt() < 1 || portText.toInt() > 65535))
    return bad(QStringLiteral("the port \"%1\" is not a number from 1 to 65535").arg(portText));
  if (!parsed.isValid()) { // what is left to refuse: the host name or the database name as written
    QUrl host;
    host.setHost(hostText, QUrl::StrictMode);
    return bad(host.isValid() ? QStringLiteral("the database name is not valid")
                              : QStringLiteral("the host name \"%1\" is not valid").arg(hostText));
  }
  where.kind = StoreLocation::Kind::Postgres;
  where.user = parsed.userName(QUrl::FullyDecoded);
  where.password = parsed.password(QUrl::FullyDecoded);
  where.host = parsed.host(QUrl::FullyDecoded);
  where.port = parsed.port(5432);
  where.database = path.mid(1);
  where.sqlitePath = spoolPath.isEmpty() ? DefaultSpoolPath(where) : QFileInfo(spoolPath).absoluteFilePath();
  return where;
}

} // namespace records
