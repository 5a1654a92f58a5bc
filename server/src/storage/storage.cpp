#include "storage/storage.hpp"

namespace whiskly::server::storage {

std::string_view status_name(PairingStatus status) {
    switch (status) {
    case PairingStatus::Pending: return "pending";
    case PairingStatus::Scanned: return "scanned";
    case PairingStatus::Approved: return "approved";
    case PairingStatus::Rejected: return "rejected";
    case PairingStatus::Delivered: return "delivered";
    case PairingStatus::Lapsed: return "lapsed";
    }
    return "pending";
}

std::optional<PairingStatus> parse_status(std::string_view name) {
    for (auto status : {PairingStatus::Pending, PairingStatus::Scanned, PairingStatus::Approved,
                        PairingStatus::Rejected, PairingStatus::Delivered, PairingStatus::Lapsed})
        if (status_name(status) == name)
            return status;
    return std::nullopt;
}

std::string_view kind_name(OtaKind kind) {
    switch (kind) {
    case OtaKind::Bundle: return "bundle";
    case OtaKind::Rollback: return "rollback";
    case OtaKind::Unknown: break;
    }
    return "unknown";
}

OtaKind parse_kind(std::string_view name) {
    if (name == "bundle")
        return OtaKind::Bundle;
    if (name == "rollback")
        return OtaKind::Rollback;
    return OtaKind::Unknown;
}

} // namespace whiskly::server::storage
