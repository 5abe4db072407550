// The reasons of a failed connection: each recorded by a keyword of its own that reads
// back, and each told in Italian, English and German.
#include "monitor/Failuretext.h"
#include "WindowFixture.h"
#include "platform/Gettext.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace pylox::test;

namespace {

// Every reason with a keyword: all but Unknown.
std::vector<TLinkFailure> Reasons() {
    std::vector<TLinkFailure> reasons;
    for (int code = 0; code < 256; ++code)
        if (const auto failure = static_cast<TLinkFailure>(code); !FailureKeyword(failure).empty())
            reasons.push_back(failure);
    return reasons;
}

TEST(FailureReasons, EachHasItsOwnKeywordThatReadsBack) {
    const std::vector<TLinkFailure> reasons = Reasons();
    EXPECT_EQ(reasons.size(), 22u); // the library's 17 and the tool's five
    std::set<std::string_view> keywords;
    for (const TLinkFailure failure : reasons) {
        EXPECT_TRUE(keywords.insert(FailureKeyword(failure)).second) << FailureKeyword(failure);
        EXPECT_EQ(FailureOfKeyword(FailureKeyword(failure)), failure);
    }
    EXPECT_EQ(FailureOfKeyword(""), TLinkFailure::Unknown);
    EXPECT_EQ(FailureOfKeyword("a-reason-of-a-newer-tool"), TLinkFailure::Unknown);
}

class FailureLanguages : public ShippedLanguageTest {};

TEST_P(FailureLanguages, EachReasonIsToldInTheLanguageOnALineOfItsOwn) {
    const QString language = QString::fromLatin1(GetParam());
    for (const TLinkFailure failure : Reasons()) {
        SCOPED_TRACE(std::string(FailureKeyword(failure)));
        const QString reason = FailureText(failure);
        const QString message = ConnectFailedText(failure);
        if (failure == TLinkFailure::Other) {
            // Nothing more to tell than the message of old.
            EXPECT_TRUE(reason.isEmpty());
            EXPECT_EQ(message, _("Impossibile effettuare il collegamento"));
            continue;
        }
        ASSERT_FALSE(reason.isEmpty());
        EXPECT_EQ(message, _("Impossibile effettuare il collegamento") + "\r" + reason);
        // The same words in Italian: not translated.
        UseLanguage("C");
        const QString italian = FailureText(failure);
        UseLanguage(language);
        if (language != QStringLiteral("it")) {
            EXPECT_NE(reason, italian) << reason.toStdString();
        }
    }
    EXPECT_EQ(ConnectFailedText(TLinkFailure::Unknown),
              _("Impossibile effettuare il collegamento"));
}

INSTANTIATE_TEST_SUITE_P(Shipped, FailureLanguages, testing::Values("it", "en", "de"),
                         [](const auto& param) { return std::string(param.param); });

} // namespace
