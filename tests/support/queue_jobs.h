#pragma once

#include "catalogue/bs_models.h"
#include "library/job_status.h"
#include "support/map_builder.h"

#include <QString>

// The status a key names ("queued", …), as the queue writes it out; Failed
// for one it never writes.
inline JobStatus job_status_of(const QString& key)
{
    for (const JobStatus status : {JobStatus::Queued, JobStatus::Downloading, JobStatus::Installing, JobStatus::Done,
                                   JobStatus::Failed, JobStatus::Stopped, JobStatus::Skipped})
        if (job_status_key(status) == key)
            return status;
    return JobStatus::Failed;
}

// A map of that name for the queue, its archive at the address when one is given.
inline BSModels::MapPtr queued_map(const QString& id, const QString& name, const QString& url = {})
{
    MapBuilder::MapDoc doc(id);
    doc.name(name);
    if (!url.isEmpty())
        doc.set_version(QStringLiteral("downloadURL"), url);
    return BSModels::Map::from_dict(doc.json());
}
