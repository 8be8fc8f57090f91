#pragma once
// The captions file's texts (concentrator/config/captions_file.h) for what
// the window models show: grid headers and the table editors' column
// titles, each by its named target. A target the store does not hold
// leaves the built-in text. The views set their own captions, labels and
// buttons (Apply_Window_Captions in the Qt layer).
//
// GUI thread only.

#include "app/operator/channel_editor_model.h"
#include "app/operator/device_state_model.h"
#include "app/operator/iec_objects_model.h"
#include "app/operator/object_editor_model.h"
#include "app/operator/sarvo_events_model.h"
#include "app/operator/sarvo_objects_model.h"
#include "app/operator/upper_channels_model.h"
#include "concentrator/config/captions_file.h"

namespace conc {

void Apply_Captions(const TCaptionStore& store, TDeviceStateModel& model);
void Apply_Captions(const TCaptionStore& store, TUpperChannelsModel& model);
void Apply_Captions(const TCaptionStore& store, TSarvoObjectsModel& model);
void Apply_Captions(const TCaptionStore& store, TIecObjectsModel& model);
void Apply_Captions(const TCaptionStore& store, TSarvoEventsModel& model);
void Apply_Captions(const TCaptionStore& store, TChannelEditorModel& model);
void Apply_Captions(const TCaptionStore& store, TObjectEditorModel& model);

}  // namespace conc
