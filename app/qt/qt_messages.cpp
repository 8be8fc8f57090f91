/*
 * Splits Qt's messages by severity: critical and fatal ones pass to the handler that the
 * installation displaced, the others to the log.
 */
#include "app/qt/qt_messages.h"

#include <QString>

#include <atomic>
#include <cstdio>

#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"

namespace conc {

namespace {

// The handler Qt had before ours: it writes a critical or fatal message.
std::atomic<QtMessageHandler> g_qt_handler{nullptr};

constexpr uint16_t Qt_Message_Log_Level = 2;

}  // namespace

void Route_Qt_Message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg) {
    if (const QtMessageHandler qt = g_qt_handler.load()) {
      qt(type, context, message);
    } else {
      // Serves a message that arrives after the route is installed but before the earlier handler
      // is stored.
      std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
      std::fflush(stderr);
    }
    return;
  }
  if (Settings.log_level < Qt_Message_Log_Level) return;
  WriteLog("Qt: " + message.toStdString());
}

void Install_Qt_Message_Route() {
  const QtMessageHandler before = qInstallMessageHandler(Route_Qt_Message);
  // A second installation gets this route back from Qt; stored, it would call itself without end
  // on a critical message.
  if (before != Route_Qt_Message) g_qt_handler = before;
}

}  // namespace conc
