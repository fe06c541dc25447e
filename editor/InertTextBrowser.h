// A read-only text view for markup that comes from elsewhere (the update descriptor's
// description): it shows the markup formatted, follows no link and loads no resource
// (images, style sheets), local or remote — every resource is answered with nothing.
#pragma once

#include <QTextBrowser>
#include <QUrl>
#include <QVariant>

class InertTextBrowser : public QTextBrowser {
public:
    explicit InertTextBrowser(QWidget* parent = nullptr) : QTextBrowser(parent) {
        setOpenLinks(false);
        setOpenExternalLinks(false);
        setReadOnly(true);
    }

    // How many resources the shown markup asked for (all of them refused).
    int refusedResources() const { return refused_; }

    QVariant loadResource(int /*type*/, const QUrl& /*name*/) override {
        ++refused_;
        return QVariant();
    }

private:
    int refused_ = 0;
};
