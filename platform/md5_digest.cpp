/*
 * Computes MD5 digests of bytes in memory or of a file through Qt's hash class, both ending in the
 * same capital hex form so that their results compare as plain strings.
 */
#include "platform/md5_digest.h"

#include <QCryptographicHash>
#include <QFile>

namespace platform {

namespace {

std::string Upper_Hex(const QByteArray& digest) { return digest.toHex().toUpper().toStdString(); }

}  // namespace

std::string Md5_Hex(std::string_view bytes) {
  return Upper_Hex(QCryptographicHash::hash(
      QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), QCryptographicHash::Md5));
}

std::optional<std::string> File_Md5_Hex(const std::filesystem::path& path, std::string* error) {
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) {
    if (error != nullptr) *error = "Cannot open file \"" + path.string() + "\": " + file.errorString().toStdString();
    return std::nullopt;
  }
  QCryptographicHash hash(QCryptographicHash::Md5);
  // Reads the open file to its end; a read error makes it false, so no digest of a partial file is
  // returned.
  if (!hash.addData(&file)) {
    if (error != nullptr) *error = "Cannot read file \"" + path.string() + "\": " + file.errorString().toStdString();
    return std::nullopt;
  }
  return Upper_Hex(hash.result());
}

}  // namespace platform
