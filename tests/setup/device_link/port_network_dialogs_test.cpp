/*
 * Checks the dialogs that edit one port's network settings, and the function that picks the dialog
 * for a port. A test adds ports to the configuration, points a form at one by index with SetPort,
 * fills it with FormShow, edits it and calls OkClick, which validates before it stores. The two
 * forms differ in strictness: TTcpIpForm2 corrects a bad port number and accepts short addresses,
 * while TForm_IPSettings3 refuses a bad port and an address it has marked invalid. The latter also
 * handles certificates and web content, which are read when chosen but applied to the device files
 * only on OK.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "dialog_fixture.h"
#include "setup/link_dialogs/port_network_model.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/linux_config/web_server.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

using dialog_support::DialogTest;

// ------------------------------------------------------------ HTTP options

TEST(HttpOptions, TheWebSocketPortIsStoredOnlyWhenItIsValid) {
  // The port starts at 90, a value none of the bad texts contains, so an unwanted store would
  // show. The limits are 1 and 65534, and even a leading blank makes the text invalid here. Saving
  // with a bad text is allowed and simply leaves the old port in place.
  Port port;
  port.WebSocketPort = 90;
  TFrame_HTTP_Options http;
  http.LoadFromPort(port);
  EXPECT_EQ(http.WebSocketPort, "90");
  for (const char* text : {"70000", "abc", "0", " 80", "-5", "65535"}) {
    http.WebSocketPortChanged(text);
    EXPECT_FALSE(http.WebSocketValid) << text;
    http.SaveToPort(port);
    EXPECT_EQ(port.WebSocketPort, 90) << text;
  }
  http.WebSocketPortChanged("65534");
  EXPECT_TRUE(http.WebSocketValid);
  http.User = "web";
  http.EnableSyslog = false;
  http.SaveToPort(port);
  EXPECT_EQ(port.WebSocketPort, 65534);
  EXPECT_EQ(port.User, "web");
  EXPECT_EQ(port.EnableSyslog, 0);
  // Logging was not touched, so switching syslog off must not carry over to it.
  EXPECT_EQ(port.EnableLogging, 1);
}

// The captions are compared with their trailing blanks, which are part of the text. Protocol 3
// stands in for the ordinary case, where the extra port line stays hidden.
TEST(ProtocolLabels, A61850PortNamesTheIedAndTheFixedRfc1006Port) {
  const TProtocolLabels iec = ProtocolLabels(ProtocolIec61850);
  EXPECT_EQ(iec.PeerAddress, "IED IP Address: ");
  EXPECT_EQ(iec.SecondAddress, "Provider IP Address: ");
  EXPECT_EQ(iec.DottedMask, "Provider Mask: ");
  EXPECT_EQ(iec.TcpPort, "Provider Port: ");
  EXPECT_TRUE(iec.Rfc1006Visible);
  EXPECT_EQ(iec.Rfc1006, "Port (RFC 1006): ");
  EXPECT_EQ(iec.Rfc1006Value, "102");
  const TProtocolLabels other = ProtocolLabels(3);
  EXPECT_EQ(other.PeerAddress, "Other's side IP Address: ");
  EXPECT_EQ(other.SecondAddress, "Additional IP Address: ");
  EXPECT_EQ(other.DottedMask, "Mask: ");
  EXPECT_EQ(other.TcpPort, "Port: ");
  EXPECT_EQ(other.MaskBits, "Mask Bit Count: ");
  EXPECT_FALSE(other.Rfc1006Visible);
}

// ------------------------------------------------------------ TTcpIpForm2

class TcpIpForm2 : public DialogTest {};

// The web options need both the web server protocol and the right product. UseProduct also starts
// the port list over, which is why the second half adds its ports from index 0 again. The caption
// counts from 1, so index 1 reads "Port 2".
TEST_F(TcpIpForm2, AQB2WebServerPortShowsNoWebOptionsAndAQB4OneDoes) {
  UseProduct("QB2");
  config->AddPort(ProtocolWebServer);
  TTcpIpForm2 qb2(host);
  qb2.SetPort(0);
  qb2.FormShow();
  EXPECT_FALSE(qb2.HttpVisible);
  EXPECT_EQ(qb2.GroupCaption, "Port 1");
  UseProduct("QB4");
  config->AddPort(3);
  config->AddPort(ProtocolWebServer);
  TTcpIpForm2 qb4(host);
  qb4.SetPort(1);
  qb4.FormShow();
  EXPECT_TRUE(qb4.HttpVisible);
  EXPECT_EQ(qb4.GroupCaption, "Port 2");
}

TEST_F(TcpIpForm2, OkStoresTheRecordInOrderAndRefusesAllOnes) {
  Port& port = *config->AddPort(3);
  TTcpIpForm2 form(host);
  form.SetPort(0);
  form.FormShow();
  form.PeerAddressChanged("10.0.0.9");
  form.SecondAddressChanged("255.255.255.255");
  form.MaskBitsChanged("33");
  form.TcpPortChanged("70000");
  form.GprsId = "42";
  form.UseDeviceId = true;
  EXPECT_FALSE(form.OkClick());
  EXPECT_EQ(prompts.boxes.at(0).Text, "Illegal IP Address!");
  EXPECT_EQ(port.TcpIp.GetIpText(), "0.0.0.0");
  form.SecondAddressChanged("10.1");
  EXPECT_FALSE(form.SecondValid);
  ASSERT_TRUE(form.OkClick());
  EXPECT_EQ(port.TcpIp.GetIpText(), "10.0.0.9");
  EXPECT_EQ(port.TcpIp.GetGatewayText(), "10.0.0.1");
  EXPECT_EQ(port.TcpIp.GetNetmaskBits(), 24);
  EXPECT_EQ(port.TcpIp.GetTcpPort(), 65534);
  EXPECT_EQ(port.GprsId, 42);
  EXPECT_EQ(port.UseDeviceId, 1);
  EXPECT_EQ(changed, 1);
}

// ------------------------------------------------------------ TForm_IPSettings3

class IpSettings3 : public DialogTest {
 protected:
  // The product is chosen before any port is added, because UseProduct starts the port list over.
  void SetUp() override {
    DialogTest::SetUp();
    UseProduct("QB4x");  // web server certificates and files
  }
  // Adds a web server port with a well-formed address, so that when OK is refused, the cause is
  // the test's own edit. The reference points into the configuration and shows what OK stored.
  Port& WebPort(uint16_t tcp_port, bool ssl, bool gen_key) {
    Port& port = *config->AddPort(ProtocolWebServer);
    port.TcpIp.SetIpText("10.0.0.2");
    port.TcpIp.SetTcpPort(tcp_port);
    port.Ssl = ssl ? 1 : 0;
    port.GenKeyAndCert = gen_key ? 1 : 0;
    return port;
  }
  // Written in binary so the bytes arrive unchanged. The stream is a temporary that closes at the
  // end of its statement, so the file is complete when the path is returned. A folder in the name
  // must exist already.
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = (dir.path() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  ::testing_support::TempDir dir;
};

// Only the two default ports are swapped for each other. A port the user chose, such as 8080,
// stays when SSL is switched on.
TEST_F(IpSettings3, EnableSslTurns80Into443AndBack) {
  WebPort(80, false, false);
  TForm_IPSettings3 form(host);
  form.SetPort(0);
  form.FormShow();
  EXPECT_TRUE(form.SslVisible);
  EXPECT_FALSE(form.GprsVisible);
  EXPECT_FALSE(form.GenKeyEnabled);
  form.EnableSslClicked(true);
  EXPECT_EQ(form.TcpPort, "443");
  EXPECT_TRUE(form.GenKeyEnabled);
  EXPECT_TRUE(form.CertKeyEnabled);
  form.EnableSslClicked(false);
  EXPECT_EQ(form.TcpPort, "80");
  form.TcpPortChanged("8080");
  form.EnableSslClicked(true);
  EXPECT_EQ(form.TcpPort, "8080");
}

// Unlike in TTcpIpForm2, the invalid mark and the refusal go together here, so the stored address
// remains 10.0.0.2.
TEST_F(IpSettings3, ALeadingZeroAddressIsMarkedInvalidAndRefused) {
  Port& port = WebPort(80, false, false);
  TForm_IPSettings3 form(host);
  form.SetPort(0);
  form.FormShow();
  form.PeerAddressChanged("192.168.000.1");
  EXPECT_FALSE(form.PeerValid);
  EXPECT_FALSE(form.OkClick());
  EXPECT_EQ(port.TcpIp.GetIpText(), "10.0.0.2");
}

TEST_F(IpSettings3, ARefusedOkRegeneratesAndAppliesNothing) {
  Port& port = WebPort(443, true, false);
  port.CustomContent = 1;
  const std::string cert = WriteFile("cert.pem", "CERT\n");
  TForm_IPSettings3 form(host);
  form.SetPort(0);
  form.FormShow();
  ASSERT_NE(form.CertPart(), nullptr);
  ASSERT_NE(form.FilesPart(), nullptr);
  // Both texts are taken before the edits, as the state a refused OK has to leave behind.
  const std::string firewall = config->Linux().FirewallFile->GetText();
  const std::string cert_file = form.CertPart()->CertFile->GetText();
  form.CertPathChanged(cert);
  // Choosing a path reads the certificate into the part's data at once; the device file CertFile
  // gets it only on OK.
  EXPECT_EQ(form.CertPart()->Data.CertText, "CERT\n");
  form.InterfaceChosen("eth1");
  form.TcpPortChanged("8443");
  form.PeerAddressChanged("10.0.0.300");
  EXPECT_FALSE(form.OkClick());
  EXPECT_EQ(config->Linux().FirewallFile->GetText(), firewall);
  EXPECT_EQ(form.CertPart()->CertFile->GetText(), cert_file);
  EXPECT_EQ(form.CertPart()->Port, 443);
  EXPECT_EQ(port.CustomContent, 1);
  EXPECT_EQ(port.InterfaceName, "eth0");
  EXPECT_EQ(port.TcpIp.GetTcpPort(), 443);
  EXPECT_EQ(l2tp_generated, 0);
  EXPECT_EQ(refreshed, 0);
  EXPECT_EQ(changed, 0);

  // Only the address is mended. The certificate, interface and port typed earlier are still in the
  // form, so this OK applies them together, and each counter goes from 0 to exactly 1.
  form.PeerAddressChanged("10.0.0.3");
  ASSERT_TRUE(form.OkClick());
  EXPECT_EQ(form.CertPart()->CertFile->GetText(), "CERT\r\n");  // the device files break lines so
  EXPECT_EQ(form.CertPart()->Port, 8443);
  EXPECT_EQ(port.TcpIp.GetTcpPort(), 8443);
  EXPECT_EQ(port.InterfaceName, "eth1");
  EXPECT_EQ(l2tp_generated, 1);
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(changed, 1);
}

// Nothing is corrected here: 70000 is refused, where TTcpIpForm2 would store 65534. Blanks around
// a good number do no harm, so " 8080 " is stored as 8080.
TEST_F(IpSettings3, APortThatIsNoSixteenBitNumberIsRefusedWithNothingStored) {
  Port& port = WebPort(80, false, false);
  TForm_IPSettings3 form(host);
  form.SetPort(0);
  form.FormShow();
  for (const char* text : {"70000", "abc", "-1", ""}) {
    form.TcpPortChanged(text);
    EXPECT_FALSE(form.TcpPortValid) << text;
    EXPECT_FALSE(form.OkClick()) << text;
    EXPECT_EQ(prompts.boxes.back().Text, "Illegal port number!");
  }
  EXPECT_EQ(port.TcpIp.GetTcpPort(), 80);
  EXPECT_EQ(changed, 0);
  form.TcpPortChanged(" 8080 ");
  EXPECT_TRUE(form.OkClick());
  EXPECT_EQ(port.TcpIp.GetTcpPort(), 8080);
}

TEST_F(IpSettings3, TheDeviceKeyBoxEmptiesTheCertificatePartOnOk) {
  WebPort(443, true, false);
  TForm_IPSettings3 form(host);
  form.SetPort(0);
  form.FormShow();
  ASSERT_NE(form.CertPart(), nullptr);
  EXPECT_EQ(form.CertMark, -1);  // no certificate yet
  form.CertPathChanged(WriteFile("c.pem", "C"));
  form.KeyPathChanged(WriteFile("k.pem", "K"));
  EXPECT_EQ(form.CertMark, 1);
  EXPECT_EQ(form.KeyMark, 1);
  // Ticking the box only disables the certificate fields. The two device files are emptied by OK,
  // although both paths were filled in and marked good.
  form.GenKeyClicked(true);
  EXPECT_FALSE(form.CertKeyEnabled);
  ASSERT_TRUE(form.OkClick());
  EXPECT_EQ(form.CertPart()->CertFile->GetText(), "");
  EXPECT_EQ(form.CertPart()->KeyFile->GetText(), "");
  EXPECT_EQ(config->GetPort(0)->GenKeyAndCert, 1);
}

// The mark is -1 before a certificate is loaded as well, so the mark alone would prove nothing;
// the message shows that the read was tried and failed.
TEST_F(IpSettings3, AnUnreadableCertificateIsReportedAndStaysInvalid) {
  WebPort(443, true, false);
  TForm_IPSettings3 form(host);
  form.SetPort(0);
  form.FormShow();
  std::string path = WriteFile("secret.pem", "S");
  std::filesystem::permissions(path, std::filesystem::perms::none);
  // Root reads any file it may open; this one's reads fail for everyone.
  if (std::ifstream(path).is_open()) path = "/proc/self/mem";
  form.CertPathChanged(path);
  EXPECT_EQ(form.CertMark, -1);
  ASSERT_FALSE(prompts.boxes.empty());
  EXPECT_EQ(prompts.boxes.back().Text, "Cannot read " + path);
}

// The port starts with custom content, so 0 after the first OK is a real change. The folder "site"
// is created before the file is written into it, and its 13 bytes are the length of the one page.
TEST_F(IpSettings3, AnEmptyFolderClearsCustomContentAndAFullOneSetsIt) {
  Port& port = WebPort(80, false, false);
  port.CustomContent = 1;
  std::filesystem::create_directory(dir.path() / "empty");
  std::filesystem::create_directory(dir.path() / "site");
  WriteFile("site/index.html", "<html></html>");
  TForm_IPSettings3 form(host);
  form.SetPort(0);
  form.FormShow();
  prompts.answers.push_back(dir.path() / "empty");
  form.FolderClick();
  ASSERT_EQ(prompts.folder_choices.size(), 1u);
  EXPECT_EQ(prompts.folder_choices[0].Title, "pick dir");
  EXPECT_EQ(form.PathLabel, "Path: " + (dir.path() / "empty").string());
  EXPECT_EQ(form.SizeLabel, "Size: 0 Bytes");
  EXPECT_TRUE(form.RemoveEnabled);
  ASSERT_TRUE(form.OkClick());
  EXPECT_EQ(port.CustomContent, 0);

  // Showing the form again begins a second round on the same port, now with the flag at 0.
  form.FormShow();
  prompts.answers.push_back(dir.path() / "site");
  form.FolderClick();
  EXPECT_EQ(form.SizeLabel, "Size: 13 Bytes");
  ASSERT_TRUE(form.OkClick());
  EXPECT_EQ(port.CustomContent, 1);
}

TEST_F(IpSettings3, CertificateDialogsCarryTheirTitlesAndFilter) {
  WebPort(443, true, false);
  TForm_IPSettings3 form(host);
  form.SetPort(0);
  form.FormShow();
  // One answer is queued for two dialogs: CertClick uses it up, and KeyClick finds none left.
  prompts.answers.push_back(std::filesystem::path(WriteFile("c.pem", "C")));
  form.CertClick();
  form.KeyClick();  // cancelled
  ASSERT_EQ(prompts.open_choices.size(), 2u);
  EXPECT_EQ(prompts.open_choices[0].Title, "Pick SSL Cert");
  EXPECT_EQ(prompts.open_choices[1].Title, "Pick SSL Key");
  EXPECT_EQ(prompts.open_choices[0].Filter, "Any filetype(*)|*|pem file(*.pem)|*.pem");
  EXPECT_EQ(form.CertPath, (dir.path() / "c.pem").string());
  EXPECT_EQ(form.CertPart()->Data.CertText, "C");
}

TEST_F(IpSettings3, AnOrdinaryPortShowsGprsAndTheInterfaceAddress) {
  Port& port = *config->AddPort(ProtocolIec61850);
  port.InterfaceName = "eth0";
  TForm_IPSettings3 form(host);
  form.SetPort(0);
  form.FormShow();
  EXPECT_TRUE(form.GprsVisible);
  EXPECT_FALSE(form.SslVisible);
  EXPECT_FALSE(form.HttpVisible);
  EXPECT_EQ(form.Labels.PeerAddress, "IED IP Address: ");
  EXPECT_NE(std::find(form.InterfaceNames.begin(), form.InterfaceNames.end(), "eth0"), form.InterfaceNames.end());
  EXPECT_FALSE(form.InterfaceAddress.empty());
  form.PeerAddressChanged("10.0.0.5");
  ASSERT_TRUE(form.OkClick());
  // For an ordinary port this form stores the address of the chosen interface as the gateway,
  // without the user typing it.
  EXPECT_EQ(port.TcpIp.GetGatewayText(), form.InterfaceAddress);
}

}  // namespace
}  // namespace setup

namespace setup {
namespace {

class PortIpDialogChoice : public dialog_support::DialogTest {};

// The protocol decides first: an SMS port gets its own dialog on a product where a web server port
// gets IpSettings3. After the change of product the new port is index 0 again.
TEST_F(PortIpDialogChoice, SmsPortsGetTheSmsDialogAndTheModelChoosesTheOthers) {
  UseProduct("QB4x");  // the network settings feature
  config->AddPort(ProtocolSms);
  config->AddPort(ProtocolWebServer);
  EXPECT_EQ(PortIpDialogFor(*config, 0), TPortIpDialog::Sms);
  EXPECT_EQ(PortIpDialogFor(*config, 1), TPortIpDialog::IpSettings3);
  UseProduct("QB2");
  config->AddPort(ProtocolWebServer);
  EXPECT_EQ(PortIpDialogFor(*config, 0), TPortIpDialog::TcpIpForm2);
}

}  // namespace
}  // namespace setup
