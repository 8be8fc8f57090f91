/*
 * Declares two modal-free QDialog subclasses that each own one form model through a unique_ptr and
 * hand out raw pointers to the widgets they hold. Input and display are meant to meet in the
 * private Refresh of each class, with a refreshing_ flag kept beside it. The IPsec class adds
 * builder helpers that take pointers to members, so a widget is tied to a field of a panel type
 * and not to one panel object. Two free functions give out the dialogs by reference.
 */
#pragma once
// The "L2TP" and "IPsec" dialogs over their models, each with a page strip
// (page_strip.h) over one panel of each kind, bound to the model panel of
// the active page.

#include <QDialog>
#include <memory>

#include "setup/linux_dialogs/ipsec_form.h"
#include "setup/linux_dialogs/l2tp_form.h"
#include "setup/linux_dialogs/qt/dialog_widgets.h"
#include "setup/linux_dialogs/qt/page_strip.h"

// Forward declarations are enough because only pointers to these types are used here. A source
// file that calls into one of the returned widgets has to include that widget's Qt header itself.
class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QPushButton;
class QSpinBox;
class QTabBar;
class QVBoxLayout;

namespace setup {

class TForm_L2TPDialog : public QDialog {
 public:
  // Takes over the model: the caller's unique_ptr is moved from, and Model() is the way to reach
  // it afterwards.
  TForm_L2TPDialog(std::unique_ptr<TForm_L2TP> model, QWidget* parent = nullptr);
  TForm_L2TP& Model() { return *model_; }

  // These getters lend pointers without giving up ownership, so callers must not delete what they
  // get. Although const, they return widgets that can be changed.
  QLineEdit* UdpPort() const { return udp_port_; }
  QCheckBox* IPsecBox() const { return ipsec_; }
  QTabBar* Pages() const { return pages_.Tabs(); }
  QPushButton* AddButton() const { return pages_.AddButton(); }
  QPushButton* RemoveButton() const { return remove_; }
  // The server page.
  QCheckBox* LnsEnable() const { return lns_enable_; }
  QLineEdit* LnsStartIP() const { return start_ip_; }
  QLineEdit* LnsStopIP() const { return stop_ip_; }
  QLineEdit* LnsLocalIP() const { return lns_local_ip_; }
  QLineEdit* LnsPSK() const { return lns_psk_; }
  TEntryGridView* Users() const { return users_; }
  // The concentrator page shown.
  QLineEdit* LacPSK() const { return lac_psk_; }
  QLineEdit* LacRoute() const { return lac_route_; }
  QLineEdit* LacPassword() const { return lac_password_; }
  QLineEdit* LacLocalHostName() const { return lac_host_; }
  QLineEdit* LacRemoteIP() const { return lac_remote_ip_; }
  // The tab of a page, -1 when its tab is hidden.
  int TabOfPage(int page) const { return pages_.TabOfPage(page); }

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Refresh();
  TFrame_LAC* ShownLac() const;
  // The dialog's parts, top to bottom.
  void BuildCommon(QVBoxLayout* layout);
  void BuildServerPage(QWidget* holder);
  void BuildConcentratorPage(QWidget* holder);
  // Members are destroyed before the QDialog base, and it is the QWidget base that deletes child
  // widgets. The model is therefore already gone while child widgets are being torn down, so
  // nothing triggered by their destruction may use it.
  std::unique_ptr<TForm_L2TP> model_;
  // Held by value, which is why page_strip.h is included here in full while the plain Qt widgets
  // are only forward declared.
  TPageStrip pages_;
  // The widget pointers from here on have no initialisers, so a getter or Refresh may read one
  // only after the build step that creates its widget has run.
  QLineEdit* udp_port_;
  QCheckBox* ipsec_;
  QWidget* lns_page_;
  QWidget* lac_page_;
  QPushButton* remove_;
  QCheckBox* lns_enable_;
  QWidget* lns_groups_;
  QLineEdit* start_ip_;
  QLineEdit* stop_ip_;
  QLineEdit* lns_local_ip_;
  QWidget* lns_psk_row_;
  QLineEdit* lns_psk_;
  TEntryGridView* users_;
  QWidget* lac_psk_row_;
  QLineEdit* lac_psk_;
  QLineEdit* lac_route_;
  QLineEdit* lac_password_;
  QLineEdit* lac_host_;
  QLineEdit* lac_remote_ip_;
  bool refreshing_ = false;
};

class TForm_IPsecDialog : public QDialog {
 public:
  TForm_IPsecDialog(std::unique_ptr<TForm_IPsec> model, QWidget* parent = nullptr);
  TForm_IPsec& Model() { return *model_; }

  QComboBox* LogBox() const { return log_; }
  QTabBar* Pages() const { return pages_.Tabs(); }
  QPushButton* AddButton() const { return pages_.AddButton(); }
  QPushButton* RemoveButton() const { return remove_; }
  QComboBox* Encryption1() const { return enc1_; }
  QComboBox* Authentication1() const { return auth1_; }
  QComboBox* DHGroup1() const { return dh1_; }
  QComboBox* Encryption2() const { return enc2_; }
  QComboBox* Authentication2() const { return auth2_; }
  QComboBox* DHGroup2() const { return dh2_; }
  QLineEdit* PreSharedKey() const { return psk_; }
  QLineEdit* RemotePeer() const { return peer_; }
  QLineEdit* Keylife1() const { return keylife1_; }
  QLineEdit* Keylife2() const { return keylife2_; }
  TEntryGridView* Associations() const { return sa_; }
  TEntryGridView* Policies() const { return sp_; }
  QCheckBox* RouteForSelf() const { return route_self_; }
  QCheckBox* DpdEnable() const { return dpd_; }
  QWidget* DpdValues() const { return dpd_values_; }
  // A page number and a tab index are different things: hidden tabs shift the indexes after them.
  // Check for -1 before handing the result to the QTabBar.
  int TabOfPage(int page) const { return pages_.TabOfPage(page); }

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Refresh();
  TFrame_IPSec* ShownTunnel() const;
  // The dialog's parts, top to bottom.
  void BuildCommon(QVBoxLayout* layout);
  void BuildTunnelPage(QWidget* holder);
  void BuildPhase1(QVBoxLayout* layout, QWidget* tunnel);
  void BuildPhase2(QVBoxLayout* layout, QWidget* tunnel);
  void BuildAdditionalSettings(QVBoxLayout* layout, QWidget* tunnel);
  // A control of the shown tunnel; the scratch panel gives the choices.
  QComboBox* ChoiceBox(QWidget* parent, QFormLayout* form, const char* caption, const TChoiceBox& choices,
                       TChoiceBox TFrame_IPSec::*member);
  // The change argument names a member function taking the new text, with no panel attached, so
  // the panel has to be supplied at the moment of the call.
  QLineEdit* TunnelEdit(QWidget* parent, QFormLayout* form, const char* caption,
                        void (TFrame_IPSec::*change)(std::string_view));
  // Takes both a concrete grid and a pointer to the matching member: the first is one object, the
  // second can find the same grid in another TFrame_IPSec.
  TEntryGridView* NetworkGrid(QWidget* parent, TEntryGrid& grid, TEntryGrid TFrame_IPSec::*member);
  // The target is a std::string inside TFrame_IPSecDPD, so the number in the spin box has to cross
  // into text and back.
  QSpinBox* DpdBox(QFormLayout* form, const char* caption, std::string TFrame_IPSecDPD::*member);
  std::unique_ptr<TForm_IPsec> model_;
  // Declared after model_, so it is created later and destroyed earlier than the model.
  std::unique_ptr<TFrame_IPSec> scratch_;
  TPageStrip pages_;
  QComboBox* log_;
  QWidget* tunnel_page_;
  QPushButton* remove_;
  QComboBox *enc1_, *auth1_, *dh1_, *enc2_, *auth2_, *dh2_;
  QLineEdit *psk_, *peer_, *keylife1_, *keylife2_;
  TEntryGridView* sa_;
  TEntryGridView* sp_;
  QCheckBox* route_self_;
  QCheckBox* dpd_;
  QWidget* dpd_values_;
  QSpinBox *delay_, *retry_, *maxfail_;
  bool refreshing_ = false;
};

TForm_L2TPDialog& GetForm_L2TP(TLinuxDialogHost& host, QWidget* parent = nullptr);
TForm_IPsecDialog& GetForm_IPsec(TLinuxDialogHost& host, QWidget* parent = nullptr);

}  // namespace setup
