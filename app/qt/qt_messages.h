#pragma once
// Qt's own messages. The program says nothing through Qt's logging, so
// what reaches Qt's message handler is Qt's: the platform plugin of a
// headless run ("This plugin does not support raise()"), QStandardPaths
// without a runtime folder. stderr is the journal and holds what the
// program says, so Qt's debug, info and warning messages go to the log
// instead, from log_level 2 up (the level of the other debugging lines),
// and are dropped below it; a critical or fatal one still goes to stderr
// as Qt writes it, as it may end the program.

#include <QtGlobal>

class QMessageLogContext;
class QString;

namespace conc {

// Installs Route_Qt_Message as Qt's message handler; before the
// application object, so that its own start-up messages take the route.
void Install_Qt_Message_Route();

// The handler: any thread.
void Route_Qt_Message(QtMsgType type, const QMessageLogContext& context, const QString& message);

}  // namespace conc
