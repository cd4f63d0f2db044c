// The wizard tests' local HTTP(S) server.
#include "wizard/test_http_server.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

namespace quilmo::test {

// Answers HTTP requests on the loopback interface from whatever the test has put in the public
// fields. The constructor chooses a TLS or a plain listener and passes each pending connection to
// Serve, which gathers bytes up to the blank line after the headers, records the request and
// writes the response. Everything runs in event handlers, so the test must keep the event loop
// turning, and it sets status, reason and body before the request arrives.
TestHttpServer::TestHttpServer(const QByteArray& cert_pem, const QByteArray& key_pem) {
  if (!cert_pem.isEmpty()) {
    tls_ = true;
    auto ssl = std::make_unique<QSslServer>();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(cert_pem, QSsl::Pem));
    config.setPrivateKey(QSslKey(key_pem, QSsl::Ec, QSsl::Pem));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    ssl->setSslConfiguration(config);
    server_ = std::move(ssl);
  } else {
    server_ = std::make_unique<QTcpServer>();
  }
  // Port 0 lets the system pick a free port, which port() then reports.
  server_->listen(QHostAddress::LocalHost, 0);
  connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (QTcpSocket* socket = server_->nextPendingConnection()) Serve(socket);
  });
}

QString TestHttpServer::BaseUrl() const {
  return QString(tls_ ? "https" : "http") + "://localhost:" + QString::number(port());
}

void TestHttpServer::Serve(QTcpSocket* socket) {
  auto buffer = std::make_shared<QByteArray>();
  connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
    buffer->append(socket->readAll());
    // Headers may arrive in pieces, so nothing is answered until the blank line is there.
    const qsizetype end = buffer->indexOf("\r\n\r\n");
    if (end < 0) return;
    const QList<QByteArray> lines = buffer->left(end).split('\n');
    RecordedRequest request;
    const QList<QByteArray> first = lines.front().trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (const QByteArray& line : lines) {
      // The name is compared in lower case, but the value is cut from the original line, after the
      // 14 characters of the name and colon.
      if (line.toLower().startsWith("authorization:"))
        request.authorization = line.mid(14).trimmed();
    }
    requests.push_back(request);
    buffer->clear();
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\n";
    if (announce_length) response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += "Connection: close\r\n\r\n" + body;
    socket->write(response);
    socket->disconnectFromHost();
  });
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

}  // namespace quilmo::test
