#include "app/operator/qt/qt_gui_invoker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace conc {

namespace {

enum class TCallState : uint8_t { Queued, Running, Done, Cancelled };

struct TPendingCall {
  std::mutex mutex;
  std::condition_variable_any cv;
  TCallState state = TCallState::Queued;
};

}  // namespace

void TQtGuiInvoker::Post(std::function<void()> call) {
  QMetaObject::invokeMethod(context_, std::move(call), Qt::QueuedConnection);
}

bool TQtGuiInvoker::Call(std::function<void()> call, std::stop_token stop) {
  if (QThread::currentThread() == context_->thread()) {
    call();  // already in the GUI thread
    return true;
  }
  auto pending = std::make_shared<TPendingCall>();
  QMetaObject::invokeMethod(
      context_,
      [pending, call = std::move(call)] {
        {
          std::lock_guard lock(pending->mutex);
          if (pending->state == TCallState::Cancelled) return;
          pending->state = TCallState::Running;
        }
        call();
        std::lock_guard lock(pending->mutex);
        pending->state = TCallState::Done;
        pending->cv.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(pending->mutex);
  // Gives up only while the call is still queued; once taken it is waited
  // for to the end.
  if (!pending->cv.wait(lock, stop, [&] { return pending->state != TCallState::Queued; })) {
    pending->state = TCallState::Cancelled;
    return false;
  }
  pending->cv.wait(lock, [&] { return pending->state == TCallState::Done; });
  return true;
}

void TQtGuiInvoker::Serve_Until(const std::function<bool()>& done) {
  // The waiting calls arrive as queued events of the GUI thread.
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (!done()) QThread::msleep(2);
  }
}

}  // namespace conc
