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

} // namespace whiskly::server::storage
