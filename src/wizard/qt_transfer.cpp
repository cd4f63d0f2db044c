// Transfers with QNetworkAccessManager, streamed into a QSaveFile; the Qt desktop.
#include "wizard/qt_transfer.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QNetworkReply>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QTimer>
#include <QTranslator>
#include <memory>
#include <string>

#include "platform/main.h"

namespace quilmo::wizard {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// TLS 1.2 or newer; the server's certificate is checked against the system's trust store
// and, when `ca_file` names a PEM file, the certificates in it.
QSslConfiguration TlsSettings(const std::string& ca_file) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setProtocol(QSsl::TlsV1_2OrLater);
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (!ca_file.empty()) {
    QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
    cas += QSslCertificate::fromPath(Q(ca_file));
    tls.setCaCertificates(cas);
  }
  return tls;
}

Transfer::Failure FailureOf(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::NoError:
      return Transfer::Failure::kNone;
    case QNetworkReply::ConnectionRefusedError:
      return Transfer::Failure::kRefused;
    case QNetworkReply::RemoteHostClosedError:
      return Transfer::Failure::kClosed;
    case QNetworkReply::HostNotFoundError:
      return Transfer::Failure::kHostNotFound;
    case QNetworkReply::TimeoutError:
      return Transfer::Failure::kNoAnswer;
    case QNetworkReply::OperationCanceledError:
      return Transfer::Failure::kCancelled;
    case QNetworkReply::SslHandshakeFailedError:
      return Transfer::Failure::kUntrusted;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
      return Transfer::Failure::kUnreachable;
    // HTTP errors such as 404 land here as well; the outcome's http_status tells them apart.
    default:
      return Transfer::Failure::kOther;
  }
}

int StatusOf(const QNetworkReply* reply) {
  // Without an HTTP response the attribute is invalid and toInt gives 0.
  return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

Transfer::Outcome OutcomeOf(const QNetworkReply* reply) {
  return {.http_status = StatusOf(reply),
          .failure = FailureOf(reply->error()),
          .code = static_cast<int>(reply->error()),
          .write_error = {}};
}

bool Succeeded(const QNetworkReply* reply) {
  const int status = StatusOf(reply);
  // Both tests are needed: an unfollowed redirect reports NoError, and only its status, say 302,
  // shows that the wanted content did not come.
  return reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
}

}  // namespace

QtTransfer::QtTransfer(QObject* parent, std::string ca_file)
    : parent_(parent), ca_file_(std::move(ca_file)) {}

QNetworkRequest QtTransfer::Request(const std::string& url) const {
  QNetworkRequest request{QUrl(Q(url))};
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setSslConfiguration(TlsSettings(ca_file_));
  return request;
}

QtTransfer::~QtTransfer() = default;

void QtTransfer::Get(const std::string& url, const std::string& authorization,
                     std::chrono::milliseconds limit, std::function<void(const Outcome&)> done) {
  QNetworkRequest request = Request(url);
  request.setRawHeader("Authorization", QByteArray::fromStdString(authorization));
  QNetworkReply* reply = network_.get(request);
  // The whole answer within the limit: a server that takes the connection and then trickles
  // or says nothing is ended as one that does not answer.
  auto timed_out = std::make_shared<bool>(false);
  QTimer::singleShot(limit, reply, [reply, timed_out] {
    // A reply that has failed already (the server closed at the same moment) ends with that
    // failure; aborting it would be a second error, which Qt refuses with a warning.
    if (reply->isFinished() || reply->error() != QNetworkReply::NoError) return;
    *timed_out = true;
    reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::finished, parent_,
                   [reply, timed_out, done = std::move(done)] {
                     reply->deleteLater();
                     Outcome outcome = OutcomeOf(reply);
                     if (*timed_out)
                       outcome = {.http_status = 0,
                                  .failure = Failure::kNoAnswer,
                                  .code = static_cast<int>(QNetworkReply::TimeoutError),
                                  .write_error = {}};
                     done(outcome);
                   });
}

std::string QtTransfer::Download(const std::string& url, const std::string& file,
                                 std::function<void(int64_t total)> begin,
                                 std::function<void(int64_t received)> progress,
                                 std::function<void(const Outcome&)> done) {
  // A temporary file beside the target, renamed onto it when complete.
  auto target = std::make_shared<QSaveFile>(Q(file));
  // A non-empty return means that no request was sent and none of the callbacks will be called.
  if (!target->open(QIODevice::WriteOnly)) return target->errorString().toStdString();
  QNetworkReply* reply = network_.get(Request(url));
  // Runs on three signals, so begin is called many times for one download and must bear
  // repetition. A total of 0 means that the server gave no length.
  auto announce = [reply, begin = std::move(begin)] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    begin(length.isValid() ? length.toLongLong() : 0);
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, parent_, announce);
  QObject::connect(reply, &QNetworkReply::readyRead, parent_, [reply, target, announce] {
    announce();
    const int status = StatusOf(reply);
    const QByteArray chunk = reply->readAll();  // streamed: never the whole file in memory
    // The body of an error page or redirect is read and dropped, so it cannot end up in the file.
    // The result of write needs no test here: QSaveFile remembers a failed write, and commit()
    // then fails.
    if (status >= 200 && status < 300) target->write(chunk);
  });
  QObject::connect(reply, &QNetworkReply::downloadProgress, parent_,
                   [announce, progress = std::move(progress)](qint64 received, qint64) {
                     // Announcing first ensures that begin has been called before any received
                     // count is reported.
                     announce();
                     progress(received);
                   });
  QObject::connect(reply, &QNetworkReply::finished, parent_,
                   [reply, target, done = std::move(done)] {
                     reply->deleteLater();
                     Outcome outcome = OutcomeOf(reply);
                     if (Succeeded(reply)) {
                       // Takes what is still buffered since the last readyRead; it must be written
                       // before commit() closes and renames the file. If commit() fails, failure
                       // stays kNone and the status stays 2xx, so a caller has to look at
                       // write_error too.
                       target->write(reply->readAll());
                       if (!target->commit())
                         outcome.write_error = target->errorString().toStdString();
                     } else {
                       // Drops the temporary file; a file already present under the target name
                       // stays as it was.
                       target->cancelWriting();
                     }
                     // Called last, so on success the finished file already stands under its own
                     // name.
                     done(outcome);
                   });
  // Empty means started: how the download went is told later through done.
  return {};
}

// Only asks the event loop to stop; the call returns and the caller's remaining code still runs.
void QtDesktop::EndProgram() { QCoreApplication::exit(0); }

void QtDesktop::After(std::chrono::milliseconds delay, std::function<void()> task) {
  QTimer::singleShot(delay, &context_, std::move(task));
}

namespace {

const char* g_quiet_program = nullptr;
int g_quiet_exit_code = 1;
QtMessageHandler g_previous_handler = nullptr;

void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) return;  // the warnings that come before the fatal one say the same
  (void)context;
  (void)message;
  platform::WriteStd(platform::StdStream::kErr,
                     std::string(g_quiet_program) +
                         ": Das Fenster kann nicht angezeigt werden: Es ist keine Anzeige "
                         "erreichbar (DISPLAY, WAYLAND_DISPLAY oder QT_QPA_PLATFORM). Bitte " +
                         g_quiet_program + " in der grafischen Sitzung des Desktops starten.\n");
  platform::EndProcessNow(g_quiet_exit_code);
}

}  // namespace

QuietToolkitStart::QuietToolkitStart(const char* program, int exit_code) {
  g_quiet_program = program;
  g_quiet_exit_code = exit_code;
  g_previous_handler = qInstallMessageHandler(QuietHandler);
}

QuietToolkitStart::~QuietToolkitStart() { qInstallMessageHandler(g_previous_handler); }

void InstallGermanTranslations(QCoreApplication& app) {
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // The first catalogue that loads wins, and qt_de is tried only when qtbase_de is missing. If
  // neither loads, Qt's texts stay untranslated and no error is reported.
  for (const char* name : {"qtbase_de", "qt_de"}) {
    // The application owns the translator, which must outlive this function because installing it
    // does not copy it.
    auto* translator = new QTranslator(&app);
    if (translator->load(name, dir)) {
      app.installTranslator(translator);
      return;
    }
    delete translator;
  }
}

}  // namespace quilmo::wizard
