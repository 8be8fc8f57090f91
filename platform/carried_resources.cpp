/*
 * Reads one resource through Qt's file interface and returns a copy of its bytes that the caller
 * owns.
 */
#include "platform/carried_resources.h"

#include <QFile>

namespace platform {

std::optional<std::string> Carried_Resource(std::string_view type, std::string_view name) {
  if (type.empty() || name.empty()) return std::nullopt;
  const QString path = QString::fromUtf8(":/") + QString::fromUtf8(type.data(), static_cast<qsizetype>(type.size())) +
                       QString::fromUtf8("/") + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  // The explicit size keeps zero bytes in the data; an empty resource gives an empty string, not
  // nullopt.
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace platform
