#include "web/column_kind.h"

namespace pellix {

ColumnKind column_kind(FieldTypeKind type) {
  switch (type) {
    case FieldTypeKind::Int:
    case FieldTypeKind::WholeNumber:
    case FieldTypeKind::Bool:
    case FieldTypeKind::YesOrNo:
      return ColumnKind::Integer;
    case FieldTypeKind::Number:
    case FieldTypeKind::Currency:
    case FieldTypeKind::Percentage:
      return ColumnKind::Real;
    case FieldTypeKind::Text:
    case FieldTypeKind::LongText:
    case FieldTypeKind::SecretText:
    case FieldTypeKind::Date:
    case FieldTypeKind::DateTime:
    case FieldTypeKind::TimeSpan:
    case FieldTypeKind::Email:
    case FieldTypeKind::Phone:
    case FieldTypeKind::Link:
    case FieldTypeKind::File:
    case FieldTypeKind::Files:
    case FieldTypeKind::Image:
    case FieldTypeKind::Pdf:
    case FieldTypeKind::Csv:
    case FieldTypeKind::Address:
    case FieldTypeKind::Color:
    case FieldTypeKind::Signature:
    case FieldTypeKind::List:
    case FieldTypeKind::Custom:
      return ColumnKind::Text;
  }
  return ColumnKind::Text;
}

}  // namespace pellix
