#include "app/ui/RecorderViews.h"

#include "app/ui/InspectorView.h"
#include "app/ui/PlaybackSheets.h"
#include "app/ui/StepEditor.h"
#include "app/ui/WorkspaceView.h"

namespace Keyloom {

void installRecorderViews(WorkspaceView& window)
{
    using Sheet = WorkspaceView::Sheet;
    window.setInspectorFactory(
        [](QWidget* parent, AppModel& model, std::function<void(std::function<void()>)> perform) -> QWidget* {
            return new InspectorView(model, std::move(perform), parent);
        });
    window.setSheetFactory(Sheet::Options, [](QWidget* parent, AppModel& model) -> QDialog* {
        return new PlaybackOptionsView(model, parent);
    });
    window.setSheetFactory(Sheet::Conversion, [](QWidget* parent, AppModel& model) -> QDialog* {
        return new ConversionView(model, parent);
    });
    window.setSheetFactory(Sheet::StepEditor, [](QWidget* parent, AppModel& model) -> QDialog* {
        return new StepEditor(model, model.editing().value_or(MacroStep{}), StepEditorDesktop::production(model),
                              parent);
    });
}

} // namespace Keyloom
