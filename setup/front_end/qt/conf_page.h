#pragma once
// The page "Conf" of the configurator window (LinuxConfFrame1): the file
// tree panel of the configuration's Linux settings over its model. The
// panel is made once the window has its program, which is the host of the
// panel and of the Linux settings dialogs its "Form" button opens; it is
// taken down before the program goes.

#include <QWidget>
#include <memory>

namespace setup {

class TConfiguratorProgram;
class TLinuxConfFrame;
class TLinuxConfFrameView;

class TLinuxConfPage final : public QWidget {
 public:
  explicit TLinuxConfPage(QWidget* parent = nullptr);
  ~TLinuxConfPage() override;

  // Makes the panel over `program` with the dialogs shown over
  // `dialog_parent`; null takes it down.
  void Attach(TConfiguratorProgram* program, QWidget* dialog_parent);

  // The model's Refresh and CommitEdits with the view kept in step; nothing
  // while there is no panel or the configuration has no Linux settings.
  void Refresh();
  void CommitEdits();

  TLinuxConfFrame* Frame() const { return frame_.get(); }
  TLinuxConfFrameView* View() const { return view_; }

 protected:
  // The tree is built when the page is shown.
  void showEvent(QShowEvent* event) override;

 private:
  bool Ready() const;
  void TakeDown();

  TConfiguratorProgram* program_ = nullptr;
  std::unique_ptr<TLinuxConfFrame> frame_;
  TLinuxConfFrameView* view_ = nullptr;
};

}  // namespace setup
