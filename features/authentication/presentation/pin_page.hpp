#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "features/authentication/domain/entities/player_data.hpp"
#include "features/common/frame/frame_widgets.hpp"
#include "features/common/routes/routes.hpp"

namespace melvora {

class AuthenticationCubit;
class PinInput;
class SmartText;

// What the page does beyond the PIN exchange; the defaults are the program's own.
struct PinPageActions {
    // Shows a failure on the error page.
    std::function<void(std::exception_ptr)> showError = navigateToError;
    OpenUrl openUrl = openInBrowser;
};

// The PIN boxes and, under them, the message or (while a PIN is checked) a progress
// indicator. A complete PIN goes to the authentication holder 300 ms after it is entered;
// a wrong one is reported in the message, any other failure on the error page. Tapping the
// form outside the boxes clears the message and the digits.
class FormPin : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds validationDelay{300};

    FormPin(std::shared_ptr<AuthenticationCubit> cubit,
            std::function<void(std::exception_ptr)> showError, QWidget* parent = nullptr);

    PinInput* input() const noexcept { return input_; }
    QString message() const;
    bool validating() const noexcept { return validating_; }
    // The progress indicator, shown instead of the message while validating.
    QWidget* progress() const noexcept { return progress_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The field's validator: starts the check of any text it is given.
    void validate(const QString& text);
    void showMessage(const std::string& message);
    void setValidating(bool validating);
    static QCoro::Task<> asyncValidation(QPointer<FormPin> self,
                                         std::shared_ptr<AuthenticationCubit> cubit,
                                         std::function<void(std::exception_ptr)> showError,
                                         std::string pin);

    std::shared_ptr<AuthenticationCubit> cubit_;
    std::function<void(std::exception_ptr)> showError_;
    PinInput* input_;
    SmartText* message_;
    QWidget* progress_;
    bool validating_ = false;
};

// The zones last activated on this computer under the underlined "Last Logged Zones": for
// each, "<player id> - <shop name>" and "<account id> -  <brand name>". Scrolls when it
// does not fit.
class LastLoggedZones : public QWidget {
    Q_OBJECT
public:
    explicit LastLoggedZones(const std::vector<PlayerData>& zones, QWidget* parent = nullptr);
};

// The activation screen: logo, PIN form, the zone last activated here (when the
// authentication holder knows one) and the help area with the sign-up button.
class PinPage : public QWidget {
    Q_OBJECT
public:
    explicit PinPage(std::shared_ptr<AuthenticationCubit> cubit, PinPageActions actions = {},
                     QWidget* parent = nullptr);

    FormPin* form() const noexcept { return form_; }

protected:
    void showEvent(QShowEvent* event) override;
    // A tap outside the form takes the focus from the boxes.
    void mousePressEvent(QMouseEvent* event) override;

private:
    FormPin* form_;
};

}  // namespace melvora
