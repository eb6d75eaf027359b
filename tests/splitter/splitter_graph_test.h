// The fixture of tests that drive CTestSplitter in a runtime graph: a clean
// log capture per test, and a graph that is stopped and released after it.
#pragma once

#include <gtest/gtest.h>

#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/test_splitter.h"

class SplitterGraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LogCapture::Instance().IsInstalled());
        LogCapture::Instance().Clear();
    }
    void TearDown() override
    {
        if (graph.control)
            graph.control->Stop();
        graph = SplitterGraph();
    }

    void Build(const TestStream &stream, const TestSplitterOptions &options = {},
               const SplitterGraphOptions &graphOptions = {})
    {
        ASSERT_EQ(S_OK, BuildSplitterGraph(stream.Serialize(), options, graphOptions, &graph));
        splitter = graph.splitter;
    }

    SplitterGraph graph;
    CTestSplitter *splitter = nullptr;
};
