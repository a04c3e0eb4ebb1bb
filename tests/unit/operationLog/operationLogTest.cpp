/*
 * The log helper: each line starts with the plain name of the operation it
 * reports on, however that function is declared and whichever helper writes
 * the line, and goes through the channel its macro names.
 */
#include "tesselLog/operationLog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Line {
   std::string domain;
   GLogLevelFlags level;
   std::string text;
};

std::mutex linesMutex;
std::vector<Line> lines;

void Capture(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer)
{
   std::lock_guard<std::mutex> lock(linesMutex);
   lines.push_back({domain != nullptr ? domain : "", level, message != nullptr ? message : ""});
}

class OperationLogTest : public testing::Test {
protected:
   void SetUp() override
   {
      lines.clear();
      previous_ = g_log_set_default_handler(Capture, nullptr);
   }
   void TearDown() override { g_log_set_default_handler(previous_, nullptr); }

   static std::vector<std::string> Texts()
   {
      std::lock_guard<std::mutex> lock(linesMutex);
      std::vector<std::string> texts;
      for (const Line &line : lines) {
         texts.push_back(line.text);
      }
      return texts;
   }

private:
   GLogFunc previous_ = nullptr;
};

/* Operations declared in every way the product declares them. */
void PlainOperation(void)
{
   TU_LOG_OPERATION();
   TU_DEBUG("said %d\n", 7);
}

bool OperationWithParameters(const char *tag, bool *changed)
{
   TU_LOG_OPERATION();
   TU_DEBUG("said %s\n", tag);
   return changed == nullptr;
}

void OperationWithParameters(void)
{
   TU_LOG_OPERATION();
   TU_DEBUG("said nothing\n");
}

namespace inner {
int OperationInANamespace(int value)
{
   TU_LOG_OPERATION();
   TU_DEBUG("said %d\n", value);
   return value;
}
}  // namespace inner

struct Holder {
   static void StaticMember()
   {
      TU_LOG_OPERATION();
      TU_DEBUG("said static\n");
   }
   void ConstMember() const
   {
      TU_LOG_OPERATION();
      TU_DEBUG("said const\n");
   }
};

TEST_F(OperationLogTest, ALineStartsWithThePlainNameOfItsOperation)
{
   PlainOperation();
   OperationWithParameters("desktop", nullptr);
   OperationWithParameters();
   inner::OperationInANamespace(3);
   Holder::StaticMember();
   Holder().ConstMember();
   EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "PlainOperation: said 7\n",
                         "OperationWithParameters: said desktop\n",
                         "OperationWithParameters: said nothing\n",
                         "OperationInANamespace: said 3\n",
                         "StaticMember: said static\n",
                         "ConstMember: said const\n",
                      }));
}

/* A helper shared by two operations, and a step that two operations do. */
void SharedHelper(void)
{
   TU_LOG_AS_CALLER();
   TU_DEBUG("helper line\n");
}

void StepOnItsOwn(void);

void HelperUnderTheStep(void)
{
   TU_LOG_STEP(StepOnItsOwn);
   SharedHelper();
}

void StepOnItsOwn(void)
{
   TU_LOG_OPERATION();
   SharedHelper();
}

void OuterOperation(void)
{
   TU_LOG_OPERATION();
   SharedHelper();
   PlainOperation();
   SharedHelper();
   HelperUnderTheStep();
   SharedHelper();
}

TEST_F(OperationLogTest, HelpersWriteInTheNameOfTheInnermostOpenOperation)
{
   OuterOperation();
   StepOnItsOwn();
   EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "OuterOperation: helper line\n",
                         "PlainOperation: said 7\n",
                         "OuterOperation: helper line\n",
                         "StepOnItsOwn: helper line\n",
                         "OuterOperation: helper line\n",
                         "StepOnItsOwn: helper line\n",
                      }));
}

/* Opens its operation, writes a line, and keeps the operation open while
 * whileOpen runs. */
void OperationAcrossThreads(const std::function<void()> &whileOpen)
{
   TU_LOG_OPERATION();
   SharedHelper();
   whileOpen();
}

void OtherThreadsOperation(const std::function<void()> &whileOpen)
{
   TU_LOG_OPERATION();
   SharedHelper();
   whileOpen();
}

/* The prompt thread logs while the main-loop thread is inside an operation:
 * each opens its own, and neither line takes the other's name. */
TEST_F(OperationLogTest, AnOperationNamesOnlyTheLinesOfItsOwnThread)
{
   std::mutex mutex;
   std::condition_variable turn;
   int stage = 0;
   auto advanceTo = [&](int next) {
      std::lock_guard<std::mutex> lock(mutex);
      stage = next;
      turn.notify_all();
   };
   auto awaitStage = [&](int wanted) {
      std::unique_lock<std::mutex> lock(mutex);
      turn.wait(lock, [&] { return stage == wanted; });
   };

   std::thread other([&] {
      awaitStage(1);
      OtherThreadsOperation([&] {
         advanceTo(2);
         awaitStage(3);
      });
   });
   /* The other thread's operation opens after this one and is still open
    * when this one's helper writes its second line. */
   OperationAcrossThreads([&] {
      advanceTo(1);
      awaitStage(2);
      SharedHelper();
      advanceTo(3);
   });
   other.join();
   EXPECT_EQ(Texts(), (std::vector<std::string>{"OperationAcrossThreads: helper line\n",
                                                "OtherThreadsOperation: helper line\n",
                                                "OperationAcrossThreads: helper line\n"}));
}

void EveryChannel(void)
{
   TU_LOG_OPERATION();
   const WCHAR wide[] = {'C', ':', '\\', 0};
   TU_DEBUG("debug %S %d\n", wide, 1);
   TU_LOG("log %S %d\n", wide, 2);
   TU_G_LOG(G_LOG_LEVEL_WARNING, "warning %s %d\n", "C:\\", 3);
}

/* Debug and Log are the support library's, which formats a UTF-16 "%S"
 * itself: the helper hands it the format whole. */
TEST_F(OperationLogTest, EachMacroWritesThroughItsOwnChannel)
{
   EveryChannel();
   ASSERT_EQ(Texts(), (std::vector<std::string>{"EveryChannel: debug C:\\ 1\n",
                                                "EveryChannel: log C:\\ 2\n",
                                                "EveryChannel: warning C:\\ 3\n"}));
   std::lock_guard<std::mutex> lock(linesMutex);
   EXPECT_EQ(lines[2].domain, "operationLogTest");
   EXPECT_EQ(lines[2].level, G_LOG_LEVEL_WARNING);
}

}  // namespace
