#pragma once
// Where records go, as an operator writes it: "off", "sqlite:PATH" or
// "postgresql://user[:password]@host[:port]/db[?service=NAME]"; empty means
// the default SQLite file of this user. A relative PATH is made absolute
// against the working folder when it is parsed.

#include <QString>
#include <optional>

namespace records {

struct StoreLocation {
  enum class Kind { Off, Sqlite, Postgres };
  Kind kind = Kind::Off;
  QString sqlitePath; // Sqlite: the store; Postgres: the local spool
  QString user;       // Postgres only, percent-decoded
  QString password;
  QString host;
  int port = 5432;
  QString database;
  QString service; // Postgres only: a service of libpq's service file, or empty

  // For messages: the file path, or user@host:port/db without the password.
  QString Describe() const;
};

// Why nothing can be read or written where records are off: the one text of
// every records call refused for that.
QString OffText();
// True, with OffText() in *error (when given), when `where` is off.
bool RecordsOff(const StoreLocation &where, QString *error);

// Parses a location; nullopt and *error (a plain sentence, the password
// hidden as ***) for a bad one. A PostgreSQL location spools to
// DefaultSpoolPath() unless `spoolPath` is given.
std::optional<StoreLocation> ParseStoreUrl(const QString &url, QString *error, const QString &spoolPath = QString());

// $XDG_DATA_HOME/kavrin-programmer/records.sqlite, $HOME/.local/share when
// XDG_DATA_HOME is unset or empty. The folder is made when the store is opened.
QString DefaultSqlitePath();
// The same folder's spool for the location's user, host, port and database:
// spool-<16 hex digits>.sqlite, one file per destination.
QString DefaultSpoolPath(const StoreLocation &where);

// Why the file at `path` cannot be a SQLite store: a folder, or anything but
// a regular file (a FIFO, a device, a socket), which SQLite would wait on for
// ever or misread; empty for a regular file, or for nothing there yet.
QString StoreFileRefusal(const QString &path);

} // namespace records
