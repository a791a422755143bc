// A StatusNotifier host for the desktop tests: it owns the session bus's
// org.kde.StatusNotifierWatcher, as a panel's notification area does, takes
// the items that register and reports what they show, line by line on
// standard output:
//   READY                                   the watcher is on the bus
//   ITEM pid=<pid> service=<name>           an item registered
//   ICON <w>x<h> ...                        the item's pictures (saved as PNG)
//   TOOLTIP <title>                         its tooltip's title
//   MENU <label>|<label>|...                its exported menu's top level
// SIGUSR1 makes it click the item (Activate), as a left click in a panel does.
// Usage: tv_sni_host <folder for the icon pictures>
#include <signal.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QImage>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <cstdio>

namespace {

std::atomic<bool> g_activate = false;

void OnActivateSignal(int) {
    g_activate = true;
}

void Say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QVariant Property(const QString& service, const QString& path, const QString& interface,
                  const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::BlockWithGui, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return reply.arguments().at(0).value<QDBusVariant>().variant();
}

// a(iiay): ARGB32 in network byte order.
QList<QImage> Pictures(const QVariant& value) {
    QList<QImage> pictures;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray data;
        argument.beginStructure();
        argument >> width >> height >> data;
        argument.endStructure();
        if (width <= 0 || height <= 0 || data.size() < width * height * 4) {
            continue;
        }
        QImage picture(width, height, QImage::Format_ARGB32);
        const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uchar* p = bytes + 4 * (y * width + x);
                picture.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
            }
        }
        pictures << picture;
    }
    argument.endArray();
    return pictures;
}

// (sa(iiay)ss): icon name, pictures, title, text.
QString TooltipTitle(const QVariant& value) {
    const QDBusArgument argument = value.value<QDBusArgument>();
    QString name;
    QString title;
    argument.beginStructure();
    argument >> name;
    argument.beginArray();
    while (!argument.atEnd()) {
        int w = 0;
        int h = 0;
        QByteArray data;
        argument.beginStructure();
        argument >> w >> h >> data;
        argument.endStructure();
    }
    argument.endArray();
    argument >> title;
    argument.endStructure();
    return title;
}

// The labels of the menu's first level, from com.canonical.dbusmenu's
// GetLayout: (u (ia{sv}av)), each child a variant holding (ia{sv}av).
QStringList MenuLabels(const QString& service, const QString& path) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::BlockWithGui, 5000);
    QStringList labels;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
        return labels;
    }
    const QDBusArgument root = reply.arguments().at(1).value<QDBusArgument>();
    int id = 0;
    QVariantMap properties;
    root.beginStructure();
    root >> id >> properties;
    root.beginArray();
    while (!root.atEnd()) {
        QDBusVariant child;
        root >> child;
        const QDBusArgument item = child.variant().value<QDBusArgument>();
        int childId = 0;
        QVariantMap childProperties;
        item.beginStructure();
        item >> childId >> childProperties;
        item.endStructure();
        const QString type = childProperties.value(QStringLiteral("type")).toString();
        labels << (type == QLatin1String("separator")
                       ? QStringLiteral("--")
                       : childProperties.value(QStringLiteral("label")).toString());
    }
    root.endArray();
    root.endStructure();
    return labels;
}

class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ Items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ HostRegistered)
    Q_PROPERTY(int ProtocolVersion READ Version)

  public:
    explicit Watcher(QString pictureDir) : m_pictureDir(std::move(pictureDir)) {
        // Once a second, as often as a real host fetches what an item shows
        // (it does so when the item says it changed, at most once a tick):
        // faster polls keep a slow (instrumented) program busy answering.
        connect(&m_poll, &QTimer::timeout, this, &Watcher::Poll);
        m_poll.start(1000);
    }
    QStringList Items() const { return m_items; }
    bool HostRegistered() const { return true; }
    int Version() const { return 0; }

  public slots:
    void RegisterStatusNotifierItem(const QString& serviceOrPath, const QDBusMessage& message) {
        // The argument names a bus name, or only a path on the caller's.
        const bool isPath = serviceOrPath.startsWith(QLatin1Char('/'));
        m_service = isPath ? message.service() : serviceOrPath;
        m_path = isPath ? serviceOrPath : QStringLiteral("/StatusNotifierItem");
        m_items << m_service + m_path;
        const uint pid = QDBusConnection::sessionBus().interface()->servicePid(m_service).value();
        Say(QStringLiteral("ITEM pid=%1 service=%2").arg(pid).arg(m_service));
        emit StatusNotifierItemRegistered(m_service + m_path);
    }
    void RegisterStatusNotifierHost(const QString&) {}

  signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

  private:
    void Poll() {
        // The calls below wait with the event loop running, so that the
        // item's own calls to this watcher are answered meanwhile (a program
        // asks whether a host is there, for one, when its window is closed);
        // a blocking wait on both sides would stall both until a timeout. The
        // poll timer must not start a second poll inside the first.
        if (m_service.isEmpty() || m_polling) {
            return;
        }
        m_polling = true;
        PollOnce();
        m_polling = false;
    }

    void PollOnce() {
        if (g_activate.exchange(false)) {
            QDBusMessage click = QDBusMessage::createMethodCall(
                m_service, m_path, QStringLiteral("org.kde.StatusNotifierItem"),
                QStringLiteral("Activate"));
            click << 10 << 10;
            QDBusConnection::sessionBus().call(click, QDBus::BlockWithGui, 5000);
            Say(QStringLiteral("ACTIVATED"));
        }
        // Each report once it changes.
        const QString item = QStringLiteral("org.kde.StatusNotifierItem");
        QStringList sizes;
        for (const QImage& picture :
             Pictures(Property(m_service, m_path, item, QStringLiteral("IconPixmap")))) {
            const QString size = QStringLiteral("%1x%2").arg(picture.width()).arg(picture.height());
            picture.save(m_pictureDir + QStringLiteral("/sni-icon-") + size +
                         QStringLiteral(".png"));
            sizes << size;
        }
        Report(QStringLiteral("ICON ") + sizes.join(QLatin1Char(' ')));
        Report(QStringLiteral("TOOLTIP ") +
               TooltipTitle(Property(m_service, m_path, item, QStringLiteral("ToolTip")))
                   .replace(QLatin1Char('\n'), QLatin1Char(' ')));
        const QVariant menu = Property(m_service, m_path, item, QStringLiteral("Menu"));
        const QString menuPath = menu.value<QDBusObjectPath>().path();
        if (!menuPath.isEmpty()) {
            Report(QStringLiteral("MENU ") +
                   MenuLabels(m_service, menuPath).join(QLatin1Char('|')));
        }
    }
    void Report(const QString& line) {
        const QString kind = line.section(QLatin1Char(' '), 0, 0);
        if (m_reported.value(kind) != line) {
            m_reported[kind] = line;
            Say(line);
        }
    }

    QString m_pictureDir;
    bool m_polling = false;
    QStringList m_items;
    QString m_service;
    QString m_path;
    QTimer m_poll;
    QMap<QString, QString> m_reported;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tv_sni_host <picture folder>\n");
        return 2;
    }
    ::signal(SIGUSR1, OnActivateSignal);
    QDir().mkpath(QString::fromLocal8Bit(argv[1]));
    Watcher watcher(QString::fromLocal8Bit(argv[1]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() ||
        !bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties) ||
        !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::fprintf(stderr, "tv_sni_host: cannot own the watcher on the session bus: %s\n",
                     bus.lastError().message().toUtf8().constData());
        return 1;
    }
    Say(QStringLiteral("READY"));
    return app.exec();
}

#include "tv_sni_host.moc"
