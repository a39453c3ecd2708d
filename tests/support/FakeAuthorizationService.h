#pragma once

#include "platform/AuthorizationService.h"

#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// An authorization service whose answer the test chooses; it records every check and every right it
// was asked to create.
class FakeAuthorizationService : public AuthorizationService {
public:
    struct Check {
        AuthorizationSubject subject;
        std::string right;
        bool allowInteraction;
    };
    struct CreatedRight {
        std::string right;
        std::string rule;
        std::string description;
    };

    explicit FakeAuthorizationService(Decision decision = Decision::Allowed) : m_decision(decision) {}

    void SetDecision(Decision decision);
    // Answers for the next checks, in order; after them the decision set above applies.
    void QueueDecisions(const std::vector<Decision>& decisions);
    void AddKnownRight(const std::string& right);
    std::vector<Check> Checks() const;
    std::vector<CreatedRight> CreatedRights() const;

    Decision CheckRight(const AuthorizationSubject& subject, const std::string& right, bool allowInteraction) override;
    bool RightExists(const std::string& right) override;
    bool CreateRight(const std::string& right, const std::string& rule, const std::string& description) override;

private:
    mutable std::mutex m_mutex;
    Decision m_decision;
    std::deque<Decision> m_queued;
    std::set<std::string> m_known;
    std::vector<Check> m_checks;
    std::vector<CreatedRight> m_created;
};
