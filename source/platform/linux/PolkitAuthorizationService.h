#pragma once

#include "platform/AuthorizationService.h"

// Rights are polkit actions (installed with the helper's policy file); a check is
// CheckAuthorization for a unix-process subject on the system bus.
class PolkitAuthorizationService : public AuthorizationService {
public:
    Decision CheckRight(const AuthorizationSubject& subject, const std::string& right, bool allowInteraction) override;
    bool RightExists(const std::string& right) override;
    // polkit reads its actions from policy files only, so rights cannot be added at run time.
    bool CreateRight(const std::string& right, const std::string& rule, const std::string& description) override;
};
