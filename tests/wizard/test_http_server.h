// A local HTTP or HTTPS server for the wizard's tests, on the Qt event loop: it answers every
// request with the response the test sets and records what it received.
#pragma once

#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

namespace quilmo::test {

struct RecordedRequest {
  QByteArray method;
  QByteArray target;
  QByteArray authorization;
};

class TestHttpServer : public QObject {
  Q_OBJECT
 public:
  // Plain HTTP, or HTTPS with the PEM certificate and key given.
  explicit TestHttpServer(const QByteArray& cert_pem = {}, const QByteArray& key_pem = {});
  quint16 port() const { return server_->serverPort(); }
  QString BaseUrl() const;

  int status = 200;
  QByteArray reason = "OK";
  QByteArray body;
  bool announce_length = true;  // false: no Content-Length, the end of the body closes
  QList<RecordedRequest> requests;

 private:
  void Serve(QTcpSocket* socket);
  std::unique_ptr<QTcpServer> server_;
  bool tls_ = false;
};

}  // namespace quilmo::test
