#pragma once
// Small pieces the link dialogs' views share: a key filter for digit
// fields, plain-text line edits kept in step with a model's text, and the
// captioned row of a form.

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <functional>
#include <string>

class QFormLayout;
class QLabel;
class QWidget;

namespace setup {

// Passes a key press only when `allowed` takes its character (Backspace
// is '\b'); keys without a character (arrows, Delete, Enter) pass.
class TKeyFilter final : public QObject {
 public:
  TKeyFilter(QObject* parent, std::function<bool(char)> allowed) : QObject(parent), allowed_(std::move(allowed)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<bool(char)> allowed_;
};
void FilterKeys(QWidget* edit, std::function<bool(char)> allowed);

// Sets the text only when it differs, so the caret stays where it is.
void ShowText(QLineEdit* edit, const std::string& text);
// A line edit whose user edits go to `changed`.
QLineEdit* AddLineEdit(QWidget* parent, QFormLayout* form, const char* caption,
                       std::function<void(const std::string&)> changed);
QString Q(const std::string& text);

// Owns a window's model; a child of its view, so both go together.
template <class Model>
class TModelHolder final : public QObject {
 public:
  template <class Host>
  explicit TModelHolder(const Host& host) : Model_(host) {}
  Model Model_;
};

// The one window of a kind, made on first use with its model over `host`
// (which must outlive it) as a child of `parent`.
template <class Model, class View, class Host>
View& SingleWindow(QPointer<View>& slot, const Host& host, QWidget* parent) {
  if (slot.isNull()) {
    auto* holder = new TModelHolder<Model>(host);
    slot = new View(holder->Model_, parent);
    holder->setParent(slot.data());
  }
  return *slot;
}

}  // namespace setup
