// The well-known errors of the table catalogue, table schemas and index
// registries. Callers compare with `s.Is(ErrXxx)`; the engine returns them
// unwrapped.
#pragma once

#include "DB/core/util/status.h"

namespace orvl::core {

// Creating a table.
inline constexpr util::ErrorKind ErrTableNameTooLong{"表名过长"};
inline constexpr util::ErrorKind ErrTableExists{"表已存在"};
inline constexpr util::ErrorKind ErrInvalidFieldCount{"字段数量非法"};
inline constexpr util::ErrorKind ErrFieldAllocateTooLarge{"字段分配空间过大"};
// Changing a schema.
inline constexpr util::ErrorKind ErrFieldExists{"字段已存在"};
inline constexpr util::ErrorKind ErrFieldNotFound{"字段未找到"};
// Dropping a table.
inline constexpr util::ErrorKind ErrTableNotFound{"表不存在"};
// Creating an index.
inline constexpr util::ErrorKind ErrIndexFieldCount{"索引字段数量必须在 1-16 之间"};
inline constexpr util::ErrorKind ErrIndexExists{"索引已存在"};

// Limits of the stored format, refused before anything changes.
// A column type code the field type registry does not know.
inline constexpr util::ErrorKind ErrFieldTypeInvalid{"字段类型非法"};
// A column name longer than the 255 bytes its one-byte length can hold.
inline constexpr util::ErrorKind ErrFieldNameTooLong{"字段名过长"};
// Names are read back up to their first zero byte, so a name holding one
// would be stored as another name.
inline constexpr util::ErrorKind ErrTableNameZeroByte{"表名不能包含零字节"};
inline constexpr util::ErrorKind ErrFieldNameZeroByte{"字段名不能包含零字节"};
inline constexpr util::ErrorKind ErrIndexNameZeroByte{"索引名不能包含零字节"};
// An index name longer than the 24 bytes its record stores.
inline constexpr util::ErrorKind ErrIndexNameTooLong{"索引名过长"};
// A dropped column revived with a type of another size than it had, which
// would change how the rows that still hold it decode.
inline constexpr util::ErrorKind ErrFieldTypeMismatch{"字段类型与原字段不一致"};
// A row of the active version that an empty data page could not hold.
inline constexpr util::ErrorKind ErrRowTooLarge{"行长度超过数据页容量"};
// Schema bytes longer than any schema the format can describe.
inline constexpr util::ErrorKind ErrSchemaTooLarge{"表结构超出存储空间"};
// A 256th schema version: version numbers and the version count are bytes.
inline constexpr util::ErrorKind ErrTooManyVersions{"表结构版本数量已达上限（255 个）"};
// An index column position that is not a live column of the table.
inline constexpr util::ErrorKind ErrIndexFieldInvalid{"索引字段位置非法"};

// Dropping a column that a Time or Primary index keys on: later rows would
// have no key there and be stored nowhere.
inline constexpr util::ErrorKind ErrFieldIndexed{"字段被主键或时间索引使用，不能删除"};
// Inserting into a table without a Time or Primary index, which is where
// rows are stored.
inline constexpr util::ErrorKind ErrNoRowIndex{"表没有存放行的主键或时间索引"};
// A row whose key column, in a table keeping its rows in a Primary index,
// holds another value than the row id that index keys it under; the row
// could not be found by its key afterwards.
inline constexpr util::ErrorKind ErrRowIdMismatch{"主键列的值与行号不一致"};

// Damage found while loading: a page whose counts or links cannot be
// followed, or schema bytes that do not parse.
inline constexpr util::ErrorKind ErrPageCorrupt{"页面数据已损坏"};
inline constexpr util::ErrorKind ErrSchemaCorrupt{"表结构数据已损坏"};

}  // namespace orvl::core
