#include "FakeAuthorizationService.h"

void FakeAuthorizationService::SetDecision(Decision decision)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Queued decisions are left in place and still answer before this one.
    m_decision = decision;
}

void FakeAuthorizationService::QueueDecisions(const std::vector<Decision>& decisions)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queued.insert(m_queued.end(), decisions.begin(), decisions.end());
}

void FakeAuthorizationService::AddKnownRight(const std::string& right)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_known.insert(right);
}

std::vector<FakeAuthorizationService::Check> FakeAuthorizationService::Checks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_checks;
}

std::vector<FakeAuthorizationService::CreatedRight> FakeAuthorizationService::CreatedRights() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_created;
}

AuthorizationService::Decision FakeAuthorizationService::CheckRight(const AuthorizationSubject& subject,
                                                                    const std::string& right, bool allowInteraction)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each check is logged, whether a queued decision or the fixed one answers it.
    m_checks.push_back({subject, right, allowInteraction});
    // With two decisions queued, the first two checks get them in order, and the third gets
    // m_decision.
    if (m_queued.empty())
        return m_decision;
    const Decision next = m_queued.front();
    m_queued.pop_front();
    return next;
}

bool FakeAuthorizationService::RightExists(const std::string& right)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_known.count(right) != 0;
}

bool FakeAuthorizationService::CreateRight(const std::string& right, const std::string& rule,
                                           const std::string& description)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The request is logged, and the right becomes known, so a later RightExists on it is true;
    // creation never fails here.
    m_created.push_back({right, rule, description});
    m_known.insert(right);
    return true;
}
