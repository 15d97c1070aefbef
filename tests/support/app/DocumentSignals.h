#pragma once

// Records the model's fine-grained document signals as short texts ("stepsInserted(5,1)"), in order, so that a
// test can check that a write announced itself exactly once and in the right words.

#include "app/model/AppModel.h"

#include <QObject>

#include <string>
#include <vector>

namespace Keyloom::Test {

class DocumentSignals
{
public:
    explicit DocumentSignals(AppModel& model)
    {
        auto pair = [](const char* name, std::int64_t a, std::int64_t b) {
            return std::string(name) + "(" + std::to_string(a) + "," + std::to_string(b) + ")";
        };
        QObject::connect(&model, &AppModel::stepsInserted, &m_context,
                         [this, pair](std::int64_t first, std::int64_t count) {
                             seen.push_back(pair("stepsInserted", first, count));
                         });
        QObject::connect(&model, &AppModel::stepsRemoved, &m_context,
                         [this, pair](std::int64_t first, std::int64_t count) {
                             seen.push_back(pair("stepsRemoved", first, count));
                         });
        QObject::connect(&model, &AppModel::stepChanged, &m_context,
                         [this](std::int64_t index) { seen.push_back("stepChanged(" + std::to_string(index) + ")"); });
        QObject::connect(&model, &AppModel::stepsMoved, &m_context, [this, pair](std::int64_t from, std::int64_t to) {
            seen.push_back(pair("stepsMoved", from, to));
        });
        QObject::connect(&model, &AppModel::documentReset, &m_context, [this] { seen.push_back("documentReset"); });
        QObject::connect(&model, &AppModel::documentMetaChanged, &m_context,
                         [this] { seen.push_back("documentMetaChanged"); });
    }

    std::vector<std::string> seen;

private:
    QObject m_context;
};

} // namespace Keyloom::Test
