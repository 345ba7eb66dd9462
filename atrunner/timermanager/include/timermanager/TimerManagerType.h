// Records that cross the timer manager connection, and how each travels:
// field by field, one 32-bit integer per field.
#ifndef TIMERMANAGER_TIMERMANAGERTYPE_H
#define TIMERMANAGER_TIMERMANAGERTYPE_H

#include <stdint.h>
#include <time.h>

#include <binder/Parcel.h>
#include <binderclient/Wire.h>

namespace android {

// A calendar date and time of day.
struct ST_TIME {
    uint16_t u16Year = 0;
    uint8_t u8Month = 0;
    uint8_t u8Day = 0;
    uint8_t u8Hour = 0;
    uint8_t u8Minute = 0;
    uint8_t u8Second = 0;
};

// One EPG event timer (a reminder or a recording kept by the service).
struct EPG_EVENT_TIMER_INFO {
    uint16_t u16CheckSum = 0;
    uint8_t enTimerType = 0;
    uint8_t enRepeatMode = 0;
    uint32_t u32StartTime = 0;
    uint32_t u32DurationTime = 0;
    uint8_t u8ServiceType = 0;
    uint16_t u16ServiceNumber = 0;
    uint16_t u16EventID = 0;
    uint16_t u16MajorNumber = 0;
    uint16_t u16MinorNumber = 0;
    bool bIsEndTimeBeforeStart = false;
};

// What the set shows when the on timer switches it on.
struct TimerOnTimeTvDes {
    int32_t enTVSrc = 0;
    uint16_t u16ChNo = 0;
    uint8_t u8Vol = 0;
};

}  // namespace android

namespace binderclient {

template <>
struct Wire<android::ST_TIME> {
    static void write(android::Parcel& p, const android::ST_TIME& v);
    static void read(const android::Parcel& p, android::ST_TIME* out);
};

// The full timer record: all eleven fields.
template <>
struct Wire<android::EPG_EVENT_TIMER_INFO> {
    static void write(android::Parcel& p, const android::EPG_EVENT_TIMER_INFO& v);
    static void read(const android::Parcel& p, android::EPG_EVENT_TIMER_INFO* out);
};

template <>
struct Wire<android::TimerOnTimeTvDes> {
    static void write(android::Parcel& p, const android::TimerOnTimeTvDes& v);
    static void read(const android::Parcel& p, android::TimerOnTimeTvDes* out);
};

// The clock reply: tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year and
// tm_wday; no other field of tm is written or read.
template <>
struct Wire<struct tm> {
    static void write(android::Parcel& p, const struct tm& v);
    static void read(const android::Parcel& p, struct tm* out);
};

namespace wire {
// The short timer record: the full one without u16MajorNumber and
// u16MinorNumber, which a reader leaves as they were.
struct ShortTimer {};
}  // namespace wire

namespace detail {
template <>
struct Form<wire::ShortTimer, android::EPG_EVENT_TIMER_INFO> {
    static void write(android::Parcel& p, const android::EPG_EVENT_TIMER_INFO& v);
    static void read(const android::Parcel& p, android::EPG_EVENT_TIMER_INFO* out);
};
}  // namespace detail

}  // namespace binderclient

#endif
