#pragma once
// TLS on loopback for tests: a root authority and a server certificate made with openssl for
// the test run, and an HTTP CONNECT proxy that sends every tunnel to 127.0.0.1 whatever host
// name the client asked for, so that clients see the real names (pinning decides by name)
// while no traffic leaves the machine.

#include "wdn/process.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

namespace wdn::test {

struct TestPki {
    QSslCertificate root;
    QSslConfiguration server;  // the server certificate (signed by root) and its key
    QString error;             // why making them failed; empty on success

    // A server certificate for these DNS names.
    static TestPki make(const QStringList& dnsNames)
    {
        TestPki pki;
        auto failed = [&pki](const QString& why) {
            pki.error = why.isEmpty() ? QStringLiteral("openssl failed") : why;
            return pki;
        };
        QTemporaryDir dir;
        const QString d = dir.path() + "/";
        auto& run = systemProcessRunner();
        const QString ec = "ec_paramgen_curve:prime256v1";
        const auto root = run.run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes",
                                              "-keyout", d + "root.key", "-out", d + "root.pem", "-days", "2",
                                              "-subj", "/CN=Test Root", "-addext", "keyUsage=critical,keyCertSign"},
                                  20'000);
        if (!root.ok()) return failed(root.stdErr);
        QStringList alt;
        for (const QString& n : dnsNames) alt << "DNS:" + n;
        const auto leaf = run.run("openssl", {"req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", d + "leaf.key",
                                              "-out", d + "leaf.pem", "-days", "2", "-subj", "/CN=test server",
                                              "-CA", d + "root.pem", "-CAkey", d + "root.key",
                                              "-addext", "subjectAltName=" + alt.join(','),
                                              "-addext", "basicConstraints=critical,CA:FALSE",
                                              "-addext", "extendedKeyUsage=serverAuth"},
                                  20'000);
        if (!leaf.ok()) return failed(leaf.stdErr);
        pki.root = QSslCertificate::fromPath(d + "root.pem").value(0);
        QFile keyFile(d + "leaf.key");
        if (!keyFile.open(QIODevice::ReadOnly)) return failed("cannot read the server key");
        pki.server = QSslConfiguration::defaultConfiguration();
        pki.server.setLocalCertificate(QSslCertificate::fromPath(d + "leaf.pem").value(0));
        pki.server.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
        pki.server.setPeerVerifyMode(QSslSocket::VerifyNone);
        if (pki.root.isNull() || pki.server.privateKey().isNull()) return failed("openssl made no usable files");
        return pki;
    }
};

class LoopbackProxy {
public:
    LoopbackProxy()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) tunnel(s);
        });
    }
    bool listening() const { return m_server.isListening(); }
    QNetworkProxy proxy() const { return QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", m_server.serverPort()); }

    QStringList asked;  // host names the clients asked for, in order

private:
    void tunnel(QTcpSocket* client)
    {
        client->setParent(&m_server);
        auto* upstream = new QTcpSocket(client);
        auto header = std::make_shared<QByteArray>();
        QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, upstream, header] {
            if (upstream->state() == QAbstractSocket::ConnectedState) {
                upstream->write(client->readAll());
                return;
            }
            *header += client->readAll();
            const qsizetype end = header->indexOf("\r\n\r\n");
            if (end < 0 || upstream->state() != QAbstractSocket::UnconnectedState) return;
            // "CONNECT host:port HTTP/1.1": every name resolves to loopback.
            const QByteArray target = header->split(' ').value(1);
            asked << QString::fromLatin1(target.left(target.lastIndexOf(':')));
            const quint16 port = target.mid(target.lastIndexOf(':') + 1).toUShort();
            header->remove(0, end + 4);
            upstream->connectToHost(QHostAddress::LocalHost, port);
        });
        QObject::connect(upstream, &QTcpSocket::connected, client, [client, upstream, header] {
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            if (!header->isEmpty()) upstream->write(*header);
        });
        QObject::connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        QObject::connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        QObject::connect(client, &QTcpSocket::disconnected, client, [client, upstream] {
            upstream->disconnectFromHost();
            client->deleteLater();
        });
    }

    QTcpServer m_server;
};

}  // namespace wdn::test
